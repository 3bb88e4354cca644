#!/usr/bin/env bash
# Times salvik-cli against The Sleuth Kit, ntfsundelete and plain `cat` on the
# large images of bench/make-images.sh (built first if missing), with hyperfine.
#
#   scan      salvik-cli scan IMG --format tsv   vs  fls -r -d IMG, ntfsundelete IMG (NTFS), cat IMG
#   deep      salvik-cli scan IMG --deep --format tsv  vs  cat IMG, with the page
#             cache warm (the image read in before each command's runs) and
#             (cold) emptied of the image before every run;
#             then how much of the image a deep scan leaves cached (fincore)
#   recover   salvik-cli recover IMG --to DIR --rows N --yes  vs  icat IMG INODE > FILE
#             (the deleted 1 GiB file of fat32-big.img)
#   cores     the scans and deep scans again under `taskset -c 0-(N-1)` for
#             each N of CORES (the lines marked "N cores")
#   sparse    salvik-cli scan --deep of the 2 TiB sparse images (SPARSE), timed
#
# Prints one line per comparison with the ratio salvik time / peer time (below 1:
# salvik is faster).  A salvik-cli that cannot read a volume yet is reported as
# "salvik-cli failed: <first line of its error output>" and the rest goes on.
#
# Usage:  bash bench/run.sh            (from the repository root, as root)
# Environment:
#   SALVIK=PATH    salvik-cli to time (default: a release build made in build-bench)
#   RUNS=N         hyperfine runs per command (default 10)
#   WARMUP=N       hyperfine warm-up runs (default 2)
#   IMAGES="ntfs-big fat32-big fat32-scattered"   which images to use (exfat-big too:
#                  made by exfat-bench.sh through make-images.sh; ntfs-1m: the
#                  million-record walk vs ntfsundelete and its peak memory)
#   CORES="all 2"  the processors the scans run on: all, or N (taskset -c 0-(N-1))
#   BEFORE=PATH    another salvik-cli timed in the same runs as `before` (its
#                  ratio to cat printed beside salvik's); none by default
#   SPARSE="fat32-sparse exfat-sparse"  the sparse images timed deep ("" for none)
#   SAME_ROWS_AS=PATH  another salvik-cli whose deep-scan rows must be these, byte for byte
#   CACHE=DIR      image cache (default bench/.cache); SCALE=PCT etc. go to make-images.sh
#   CHECK_TIMEOUT=S  time limit of the one-off salvik-cli check per image (default 1800)
set -uo pipefail
export LC_ALL=C.UTF-8 LANG=C.UTF-8

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$REPO" || exit 1
export CACHE=${CACHE:-$REPO/bench/.cache}
if [[ -z ${SALVIK:-} ]]; then
  # Timings mean something only for an optimised build without sanitizers.
  cmake -S "$REPO" -B "$REPO/build-bench" -DCMAKE_BUILD_TYPE=Release -DSALVIK_TESTS=OFF >/dev/null &&
    cmake --build "$REPO/build-bench" -j"${JOBS:-6}" --target salvik-cli >/dev/null || exit 1
  SALVIK=build-bench/salvik-cli
fi
RUNS=${RUNS:-10}
WARMUP=${WARMUP:-2}
IMAGES=${IMAGES:-ntfs-big fat32-big fat32-scattered}
CORES=${CORES:-all 2}
BEFORE=${BEFORE:-}
SAME_ROWS_AS=${SAME_ROWS_AS:-}
SPARSE=${SPARSE-fat32-sparse exfat-sparse}
[[ -z $BEFORE || $BEFORE == /* ]] || BEFORE=$REPO/$BEFORE
CHECK_TIMEOUT=${CHECK_TIMEOUT:-1800}
[[ $SALVIK == /* ]] || SALVIK=$REPO/$SALVIK

say() { echo "[bench] $*" >&2; }

# ---------------------------------------------------------------- tools
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v fls >/dev/null || need+=(sleuthkit)
command -v ntfsundelete >/dev/null || need+=(ntfs-3g)
command -v python3 >/dev/null || need+=(python3)
[[ -x /usr/bin/time ]] || need+=(time)
if ((${#need[@]})); then
    say "installing ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null || { say "apt-get failed"; exit 1; }
fi

# shellcheck disable=SC2086
bash "$REPO/bench/make-images.sh" $IMAGES $SPARSE || { say "make-images.sh failed"; exit 1; }

RESULTS=$CACHE/results/$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$RESULTS"
SUMMARY=$RESULTS/summary.txt
: >"$SUMMARY"
line() { echo "$*" | tee -a "$SUMMARY"; }

HF=(hyperfine --style basic --warmup "$WARMUP" --runs "$RUNS")

# salvik_try LOG ARGS... : runs salvik-cli once; on failure prints the reason
# into $SALVIK_ERR and returns 1.
SALVIK_ERR=
salvik_try() {
    local log=$1; shift
    if [[ ! -x $SALVIK ]]; then
        SALVIK_ERR="salvik-cli failed: $SALVIK not found (build it first)"
        return 1
    fi
    local rc=0
    timeout "$CHECK_TIMEOUT" "$SALVIK" "$@" >"$log.out" 2>"$log.err" || rc=$?
    if ((rc != 0)); then
        local first
        first=$(grep -m1 -v '^[[:space:]]*$' "$log.err" || true)
        ((rc == 124)) && first="timed out after ${CHECK_TIMEOUT} s${first:+; $first}"
        SALVIK_ERR="salvik-cli failed: ${first:-exit code $rc}"
        return 1
    fi
    return 0
}

# ratios JSON LABEL : one line per peer, salvik median / peer median (a run
# that meets another process's burst on the shared machine moves a mean, not a
# median); with a `before` among them, its ratio to cat too
ratios() {
    python3 - "$1" "$2" <<'PYEOF' | tee -a "$SUMMARY"
import json, sys
res = json.load(open(sys.argv[1]))["results"]
label = sys.argv[2]
def desc(r):
    bad = [c for c in r.get("exit_codes", []) if c]
    return f"{r['median']:8.3f} s ± {r['stddev'] or 0:.3f}" + (f" (failed: exit {bad[0]})" if bad else "")
by = {r["command"]: r for r in res}
s = by.get("salvik")
for r in res:
    if r["command"] == "salvik":
        continue
    if s is None:
        print(f"{label:28} {r['command']:>13} {desc(r)}")
    else:
        ratio = s["median"] / r["median"] if r["median"] else float("inf")
        print(f"{label:28} salvik/{r['command']:<13} = {ratio:7.3f}   (salvik {desc(s)}  vs  {r['command']} {desc(r)})")
b, c = by.get("before"), by.get("cat")
if b and c and c["median"]:
    print(f"{label:28} before/cat           = {b['median'] / c['median']:7.3f}   (before {desc(b)})")
PYEOF
}

# pin CORES: the command prefix that runs on those processors ("" for all)
pin() { [[ $1 == all ]] && echo "" || echo "taskset -c 0-$(($1 - 1)) "; }
# tag CORES: what the summary lines say of them
tag() { [[ $1 == all ]] && echo "" || echo " ($1 cores)"; }

# NAME IMAGE: peak memory of the NTFS scan against the MFT's data size (the
# record store holds the whole MFT).
peak_memory() {
    [[ -x /usr/bin/time ]] || return 0
    local name=$1 img=$2 peak mft
    peak=$(/usr/bin/time -f '%M' "$SALVIK" scan "$img" --format tsv 2>&1 >/dev/null | tail -1)
    mft=$(istat "$img" 0 | awk '/^Type: \$DATA/ { for (i = 1; i <= NF; i++) if ($i == "size:") { print $(i + 1); exit } }')
    [[ $peak =~ ^[0-9]+$ && $mft =~ ^[0-9]+$ ]] &&
        line "$(printf '%-28s peak %d MiB, MFT data %d MiB + 64 MiB = %d MiB allowed' "memory $name" \
               $((peak / 1024)) $((mft >> 20)) $(((mft >> 20) + 64)))"
    return 0
}

bench_scan() {
    local name=$1 img=$CACHE/$1.img fs=$2
    local cmds=() ok=0
    say "$name: scan"
    if salvik_try "$RESULTS/$name.scan" scan "$img" --format tsv; then
        ok=1
        say "$name: salvik-cli lists $(wc -l <"$RESULTS/$name.scan.out") rows"
    else
        line "scan $name: $SALVIK_ERR"
    fi
    local cores p t
    for cores in $CORES; do
        p=$(pin "$cores") t=$(tag "$cores")
        cmds=()
        ((ok)) && cmds+=(-n salvik "${p}$SALVIK scan $img --format tsv")
        [[ -n $BEFORE ]] && cmds+=(-n before "${p}$BEFORE scan $img --format tsv")
        # the peers on all processors only: they run on one anyway
        if [[ $cores == all ]]; then
            cmds+=(-n fls "fls -r -d $img")
            [[ $fs == NTFS ]] && cmds+=(-n ntfsundelete "ntfsundelete $img")
        fi
        cmds+=(-n cat "${p}cat $img")
        "${HF[@]}" -N -i --export-json "$RESULTS/$name.scan$cores.json" "${cmds[@]}" >&2 \
            && ratios "$RESULTS/$name.scan$cores.json" "scan $name$t" \
            || line "scan $name$t: hyperfine failed"
    done

    [[ $fs == NTFS ]] && peak_memory "$name" "$img"

    say "$name: deep scan"
    if ! salvik_try "$RESULTS/$name.deep" scan "$img" --deep --format tsv; then
        line "deep scan $name: $SALVIK_ERR"
        return
    fi
    local empty="dd if=$img iflag=nocache count=0 status=none"
    for cores in $CORES; do
        p=$(pin "$cores") t=$(tag "$cores")
        cmds=(-n salvik "${p}$SALVIK scan $img --deep --format tsv")
        [[ -n $BEFORE ]] && cmds+=(-n before "${p}$BEFORE scan $img --deep --format tsv")
        cmds+=(-n cat "${p}cat $img")
        # Warm: the image read into the page cache before every run (a deep
        # scan gives back only what it brought in itself, and on a shared
        # machine other processes push pages out between runs).
        "${HF[@]}" -N -i --prepare "dd if=$img of=/dev/null bs=1M status=none" \
            --export-json "$RESULTS/$name.deep$cores.json" "${cmds[@]}" >&2 \
            && ratios "$RESULTS/$name.deep$cores.json" "deep scan $name$t" \
            || line "deep scan $name$t: hyperfine failed"
        # A FAT deep scan reads only the free clusters: compare it with cat
        # of that share of the image too.
        [[ $fs == FAT* && -s $RESULTS/$name.deep$cores.json ]] &&
            free_share_ratio "$img" "$RESULTS/$name.deep$cores.json" "$name$t"
        # The same from a cache emptied of the image before every run: the
        # read limit of the disk itself, which a deep scan of a volume larger
        # than memory always meets.
        "${HF[@]}" -N -i --prepare "$empty" --export-json "$RESULTS/$name.deep-cold$cores.json" "${cmds[@]}" >&2 \
            && ratios "$RESULTS/$name.deep-cold$cores.json" "deep scan $name (cold)$t" \
            || line "deep scan $name (cold)$t: hyperfine failed"
        [[ $fs == FAT* && -s $RESULTS/$name.deep-cold$cores.json ]] &&
            free_share_ratio "$img" "$RESULTS/$name.deep-cold$cores.json" "$name (cold)$t"
    done
    # Whether the rows are those of another build (SAME_ROWS_AS).
    if [[ -n $SAME_ROWS_AS ]]; then
        "$SAME_ROWS_AS" scan "$img" --deep --format tsv >"$RESULTS/$name.deep-same.out" 2>/dev/null
        # The drive letter follows the loop devices other processes hold at
        # the moment: a difference in it alone is told as such.
        local letterless='s/\t[A-Z]:\\\\/\t?:\\\\/'
        if cmp -s "$RESULTS/$name.deep.out" "$RESULTS/$name.deep-same.out"; then
            line "deep scan $name: rows byte for byte those of $SAME_ROWS_AS"
        elif cmp -s <(sed "$letterless" "$RESULTS/$name.deep.out") <(sed "$letterless" "$RESULTS/$name.deep-same.out"); then
            line "deep scan $name: rows those of $SAME_ROWS_AS but for the drive letter (a loop device came or went)"
        else
            line "deep scan $name: rows DIFFER from those of $SAME_ROWS_AS"
        fi
    fi
    # What a deep scan leaves of the image in the page cache.
    if command -v fincore >/dev/null; then
        $empty
        "$SALVIK" scan "$img" --deep --format tsv >/dev/null 2>&1
        line "$(printf '%-28s %d MiB of the image cached after it (64 MiB allowed)' "deep scan $name" \
               $(($(fincore -b -n -o RES "$img" | tr -d ' ') >> 20)))"
    fi
}

# bench_sparse NAME: the deep scan of a sparse image (almost all hole): its
# time is what the scan spends on the volume's size; the rows it lists.
bench_sparse() {
    local name=$1 img=$CACHE/$1.img
    say "$name: deep scan (sparse)"
    if ! salvik_try "$RESULTS/$name.deep" scan "$img" --deep --format tsv; then
        line "deep scan $name: $SALVIK_ERR"
        return
    fi
    # the deleted ALPHA.BIN, KEEP/CHARLIE.JPG, ECHO.BIN (FAT shows the first letter lost)
    line "$(printf '%-28s %d rows, %d of them the deleted files (%s)' "deep scan $name" \
           "$(wc -l <"$RESULTS/$name.deep.out")" "$(grep -c -E '^(.LPHA\.BIN|.HARLIE\.JPG|.CHO\.BIN)' "$RESULTS/$name.deep.out")" \
           "$(ls -sh "$img" | cut -d' ' -f1) on disk of $(($(stat -c %s "$img") >> 30)) GiB")"
    local cores p t
    for cores in $CORES; do
        p=$(pin "$cores") t=$(tag "$cores")
        "${HF[@]}" -N -i --export-json "$RESULTS/$name.sparse$cores.json" \
            -n salvik "${p}$SALVIK scan $img --deep --format tsv" >&2 &&
            python3 - "$RESULTS/$name.sparse$cores.json" "deep scan $name$t" <<'PYEOF' | tee -a "$SUMMARY" ||
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"{sys.argv[2]:28} salvik {r['median']:8.3f} s ± {r['stddev'] or 0:.3f} (median of {len(r['times'])} runs)")
PYEOF
            line "deep scan $name$t: hyperfine failed"
    done
}

# free_share_ratio IMG JSON NAME: the share of free clusters in a FAT32 image,
# and salvik's deep scan time over cat's time for that share.
free_share_ratio() {
    python3 - "$1" "$2" "$3" <<'PYEOF' | tee -a "$SUMMARY"
import json, struct, sys
img, res, name = sys.argv[1:4]
with open(img, "rb") as f:
    boot = f.read(512)
    bps, spc, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
    total = struct.unpack_from("<H", boot, 19)[0] or struct.unpack_from("<I", boot, 32)[0]
    fat_sectors = struct.unpack_from("<H", boot, 22)[0] or struct.unpack_from("<I", boot, 36)[0]
    f.seek(reserved * bps)
    fat = f.read(fat_sectors * bps)
clusters = (total - reserved - fats * fat_sectors) // spc  # FAT32: the root lies in the data area
entries = [struct.unpack_from("<I", fat, 4 * i)[0] & 0x0FFFFFFF for i in range(2, min(clusters + 2, len(fat) // 4))]
share = sum(1 for e in entries if e == 0) / len(entries)
by = {r["command"]: r["mean"] for r in json.load(open(res))["results"]}
if "salvik" in by and "cat" in by:
    ratio = by["salvik"] / (by["cat"] * share)
    print(f"{'deep scan ' + name:28} salvik/(cat x free)  = {ratio:7.3f}   (free share {share:.1%}: cat of it {by['cat'] * share:.3f} s)")
PYEOF
}

bench_recover() {
    local name=$1 img=$CACHE/$1.img info=$CACHE/$1.info.json
    local big sha inode row='' out=$RESULTS/recover
    big=$(jget "$info" big_file)
    sha=$(jget "$info" big_file_sha256)
    say "$name: recovery of the deleted $big"
    inode=$(fls -r -d -p "$img" | awk -F'\t' -v n="$big" '$2 == n { split($1, a, " "); print a[length(a)]; exit }' | tr -d ':*')
    if [[ -z $inode ]]; then
        line "recover $name: fls does not list $big"
        return
    fi
    local cmds=()
    if salvik_try "$RESULTS/$name.rows" scan "$img" --format tsv; then
        row=$(awk -F'\t' -v n="$big" '$1 == n { print NR - 1; exit }' "$RESULTS/$name.rows.out")
        if [[ -z $row ]]; then
            line "recover $name: salvik-cli failed: no row named $big in its scan"
        else
            cmds+=(-n salvik "$SALVIK recover $img --to $out/salvik --rows $row --yes")
        fi
    else
        line "recover $name: $SALVIK_ERR"
    fi
    cmds+=(-n icat "icat $img $inode > $out/icat.bin")
    # the read limit: the same number of bytes from the image
    cmds+=(-n cat "head -c $(jget "$info" big_file_size) $img > /dev/null")
    "${HF[@]}" -i --export-json "$RESULTS/$name.recover.json" \
        --prepare "rm -rf $out && mkdir -p $out/salvik" "${cmds[@]}" >&2 \
        && ratios "$RESULTS/$name.recover.json" "recover $(($(jget "$info" big_file_size) >> 20)) MiB $name" \
        || line "recover $name: hyperfine failed"
    # check what the last runs wrote (hyperfine ran icat last)
    if [[ -n $row ]]; then
        rm -rf "$out" && mkdir -p "$out/salvik"
        if "$SALVIK" recover "$img" --to "$out/salvik" --rows "$row" --yes >/dev/null 2>&1; then
            local f got
            f=$(find "$out/salvik" -type f -printf '%s\t%p\n' | sort -n | tail -1 | cut -f2)
            got=$([[ -n $f ]] && sha256sum "$f" | cut -d' ' -f1)
            [[ $got == "$sha" ]] && line "recover $name: salvik-cli output matches the original (sha256)" \
                                 || line "recover $name: salvik-cli output DIFFERS from the original (${f:-no file})"
        fi
    fi
    rm -rf "$out"
}

# ntfs-1m (a million MFT records): the walk against ntfsundelete --scan,
# warm, on the processors of CORES, and its peak memory
# against the MFT's size. fls -r -d is left out: it takes minutes here.
bench_million() {
    local name=$1 img=$CACHE/$1.img
    say "$name: scan"
    if ! salvik_try "$RESULTS/$name.scan" scan "$img" --format tsv; then
        line "scan $name: $SALVIK_ERR"
        return
    fi
    cat "$img" >/dev/null  # warm: the walk's reads never fill the cache themselves
    local cores p t
    for cores in $CORES; do
        p=$(pin "$cores") t=$(tag "$cores")
        "${HF[@]}" -N -i --export-json "$RESULTS/$name.scan$cores.json" \
            -n salvik "${p}$SALVIK scan $img --format tsv" -n ntfsundelete "${p}ntfsundelete --scan $img" >&2 \
            && ratios "$RESULTS/$name.scan$cores.json" "scan $name$t" \
            || line "scan $name$t: hyperfine failed"
    done
    peak_memory "$name" "$img"
}

jget() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], "?"))' "$1" "$2"; }

line "salvik-cli benchmark $(date -u '+%Y-%m-%d %H:%M UTC'), runs=$RUNS warmup=$WARMUP, $(nproc) cores, CORES=\"$CORES\"${BEFORE:+, before=$BEFORE}"
for name in $IMAGES $SPARSE; do
    info=$CACHE/$name.info.json
    line "$name: $(jget "$info" fs), $(jget "$info" size_mb) MiB, $(jget "$info" files) files," \
         "$(jget "$info" deleted) deleted, scale $(jget "$info" scale)%"
done
for name in $IMAGES; do
    if [[ $name == ntfs-1m ]]; then bench_million "$name"; continue; fi
    bench_scan "$name" "$(jget "$CACHE/$name.info.json" fs)"
    python3 -c 'import json,sys; sys.exit(0 if "big_file" in json.load(open(sys.argv[1])) else 1)' \
        "$CACHE/$name.info.json" && bench_recover "$name"
done
# ---------------------------------------------------------------- sparse images
for name in $SPARSE; do
    bench_sparse "$name"
done
echo
echo "== summary (also in $SUMMARY)"
cat "$SUMMARY"
