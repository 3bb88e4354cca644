#!/usr/bin/env bash
# The exFAT benchmark: builds bench/.cache/exfat-big.img (2 GiB exFAT, 4 KiB
# clusters, 30,000 files in folders of 1000 written through exfat-fuse, 30 %
# of them deleted, and a deleted 1 GiB file) and times salvik-cli against its
# peers in the same run with hyperfine:
#
#   walk:      salvik-cli scan --format tsv   vs  fls -r -d -p
#   deep scan: salvik-cli scan --deep         vs  cat of the free clusters
#              (cat of the image times the free share of the heap)
#   recovery:  salvik-cli recover of the 1 GiB file  vs  cat of 1 GiB of the
#              image (to /dev/null, and into a file beside the recovered one)
#
# Usage (as root: the loop device and the FUSE mount):  sudo bash bench/exfat-bench.sh
# Ratios are of medians. Settings: SALVIK=path (default: a release build in build-bench/), RUNS=5,
# WARMUP=1, FORCE=1 rebuilds the image, COUNT, BIG_MB, SIZE_MB; BUILD_ONLY=1 builds the image (when
# missing) and times nothing (bench/make-images.sh exfat-big).
# Its deep scans on two processors and from a cold cache are in bench/run.sh (IMAGES=exfat-big).
set -uo pipefail
export LC_ALL=C.UTF-8 LANG=C.UTF-8

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${CACHE:-$REPO/bench/.cache}
COUNT=${COUNT:-30000}
BIG_MB=${BIG_MB:-1024}
SIZE_MB=${SIZE_MB:-2048}
RUNS=${RUNS:-5}
WARMUP=${WARMUP:-1}
say() { echo "[exfat-bench] $*" >&2; }
die() { say "$*"; exit 1; }
[[ $(id -u) -eq 0 ]] || die "run as root"
BUILD_ONLY=${BUILD_ONLY:-0}
tools=(mkfs.exfat mount.exfat-fuse losetup python3)
[[ $BUILD_ONLY == 1 ]] || tools+=(hyperfine fls)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || die "$tool missing"
done
if [[ -z ${SALVIK:-} && $BUILD_ONLY != 1 ]]; then
    cmake -S "$REPO" -B "$REPO/build-bench" -DCMAKE_BUILD_TYPE=Release -DSALVIK_TESTS=OFF >/dev/null &&
        cmake --build "$REPO/build-bench" -j"${JOBS:-6}" --target salvik-cli >/dev/null || die "build failed"
    SALVIK=$REPO/build-bench/salvik-cli
fi
mkdir -p "$CACHE"
IMG=$CACHE/exfat-big.img
INFO=$CACHE/exfat-big.info.json

build_image() {
    local work mnt loop
    work=$(mktemp -d /tmp/salvik-exfat-bench.XXXXXX)
    mnt=$work/mnt
    mkdir -p "$mnt"
    rm -f "$IMG"
    truncate -s "${SIZE_MB}M" "$IMG"
    mkfs.exfat -c 4096 -L BENCHEXFAT "$IMG" >/dev/null || die "mkfs.exfat failed"
    loop=$(losetup -f --show "$IMG") || die "losetup failed"
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || { losetup -d "$loop"; die "mount failed"; }
    say "writing $COUNT files and a ${BIG_MB} MiB file"
    python3 - "$mnt" "$COUNT" "$BIG_MB" "$INFO" <<'PYEOF'
import hashlib, json, os, random, sys
mnt, count, big_mb, info = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
r = random.Random(17)
paths = []
for i in range(count):
    folder = os.path.join(mnt, f"dir{i // 1000:03d}")
    if i % 1000 == 0:
        os.mkdir(folder)
    path = os.path.join(folder, f"file{i:05d}.{r.choice(['txt', 'jpg', 'doc', 'bin'])}")
    size = r.choice([200, 1500, 5000, 12000, 30000])
    with open(path, "wb") as f:
        f.write(r.randbytes(size))
    paths.append(path)
big = os.path.join(mnt, "big-video-1GiB.mkv")
h = hashlib.sha256()
with open(big, "wb") as f:
    block = random.Random(5).randbytes(1 << 20)
    for k in range(big_mb):
        chunk = block[k % 251:] + block[:k % 251]
        h.update(chunk)
        f.write(chunk)
os.sync()
deleted = r.sample(paths, len(paths) * 3 // 10)
for p in deleted:
    os.unlink(p)
os.unlink(big)
os.sync()
json.dump({"files": count, "deleted": len(deleted), "big_file": "big-video-1GiB.mkv",
           "big_file_size": big_mb << 20, "big_file_sha256": h.hexdigest()}, open(info, "w"))
PYEOF
    local rc=$?
    sync
    umount "$mnt"
    losetup -d "$loop"
    rm -rf "$work"
    ((rc == 0)) || die "filling the image failed"
}

if [[ ! -s $IMG || ! -s $INFO || ${FORCE:-0} == 1 ]]; then
    t0=$SECONDS
    build_image
    say "image built in $((SECONDS - t0)) s"
fi
[[ $BUILD_ONLY == 1 ]] && exit 0

RESULTS=$CACHE/results/exfat-$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$RESULTS"
SUMMARY=$RESULTS/summary.txt
HF=(hyperfine --style basic --warmup "$WARMUP" --runs "$RUNS" -N)

# Medians: a run that meets the kernel writing back another's dirty pages
# says nothing about either side.
mean() { python3 -c 'import json,sys; print({r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}[sys.argv[2]])' "$1" "$2"; }
ratio_line() {  # LABEL SALVIK_MEAN PEER_MEAN PEER_NAME
    python3 -c 'import sys; l,s,p,n=sys.argv[1:5]; s=float(s); p=float(p); print(f"{l:24} salvik/{n:<22} = {s/p:6.3f}   (salvik {s:.3f} s vs {p:.3f} s)")' "$@" |
        tee -a "$SUMMARY"
}

# The walk.
"$SALVIK" scan "$IMG" --format tsv >"$RESULTS/scan.tsv" 2>/dev/null || die "salvik-cli scan failed"
say "salvik-cli lists $(wc -l <"$RESULTS/scan.tsv") rows; fls lists $(fls -r -d -p "$IMG" | wc -l)"
"${HF[@]}" --export-json "$RESULTS/scan.json" -n salvik "$SALVIK scan $IMG --format tsv" \
    -n fls "fls -r -d -p $IMG" -n cat "cat $IMG" >&2
ratio_line "walk" "$(mean "$RESULTS/scan.json" salvik)" "$(mean "$RESULTS/scan.json" fls)" "fls -r -d -p"

# The deep scan, against cat of the free share of the heap.
share=$(python3 - "$IMG" <<'PYEOF'
import struct, sys
with open(sys.argv[1], "rb") as f:
    boot = f.read(512)
    heap, count, root = struct.unpack_from("<III", boot, 88)
    bps, spc = 1 << boot[108], 1 << boot[109]
    cs = bps * spc
    f.seek(heap * bps + (root - 2) * cs)
    d = f.read(cs)
    i = 0
    while d[i] != 0x81:
        i += 32
    first, = struct.unpack_from("<I", d, i + 20)
    f.seek(heap * bps + (first - 2) * cs)
    bitmap = f.read((count + 7) // 8)
used = sum(bin(b).count("1") for b in bitmap)
print((count - used) / count)
PYEOF
)
"${HF[@]}" --export-json "$RESULTS/deep.json" -n salvik "$SALVIK scan $IMG --deep --format tsv" -n cat "cat $IMG" >&2
ratio_line "deep scan" "$(mean "$RESULTS/deep.json" salvik)" \
    "$(python3 -c "print($(mean "$RESULTS/deep.json" cat) * $share)")" "(cat x free $(printf %.2f "$share"))"

# Recovery of the 1 GiB file.
row=$(awk -F'\t' '$1 == "big-video-1GiB.mkv" { print NR - 1; exit }' "$RESULTS/scan.tsv")
[[ -n $row ]] || die "the big file is not listed"
out=$RESULTS/recovered
mkdir -p "$out"
"${HF[@]}" --export-json "$RESULTS/recover.json" \
    --prepare "sh -c 'rm -f $out/big-video-1GiB.mkv $out/cat.bin; sync'" \
    -n salvik "$SALVIK recover $IMG --to $out --rows $row --yes" \
    -n cat "head -c $((BIG_MB << 20)) $IMG" \
    -n cat-to-file "sh -c 'head -c $((BIG_MB << 20)) $IMG > $out/cat.bin'" >&2
"$SALVIK" recover "$IMG" --to "$out" --rows "$row" --yes >/dev/null 2>&1
sha=$(sha256sum "$out/big-video-1GiB.mkv" | cut -d' ' -f1)
want=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["big_file_sha256"])' "$INFO")
[[ $sha == "$want" ]] && say "recovered 1 GiB file: sha256 matches" | tee -a "$SUMMARY" ||
    say "recovered 1 GiB file: sha256 DIFFERS" | tee -a "$SUMMARY"
ratio_line "recover 1 GiB" "$(mean "$RESULTS/recover.json" salvik)" "$(mean "$RESULTS/recover.json" cat)" "cat of 1 GiB"
ratio_line "recover 1 GiB" "$(mean "$RESULTS/recover.json" salvik)" "$(mean "$RESULTS/recover.json" cat-to-file)" "cat of 1 GiB to a file"
rm -rf "$out"
say "results in $RESULTS"
