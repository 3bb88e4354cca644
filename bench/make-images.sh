#!/usr/bin/env bash
# Builds the large benchmark volumes into a cache folder (never committed):
#   ntfs-big.img   NTFS, ~2 GiB, ~100,000 files in folders of 1000, 30% deleted,
#                  plus one deleted 512 MiB file (big-archive.bin in the root)
#   ntfs-full.img  the same, then filled with live files to 75% of its clusters:
#                  the new files take the freed records, so the deleted ones lie
#                  spread through the MFT, and most clusters hold data
#   ntfs-1m.img    NTFS, 6 GiB, 1,000,000 records: files in folders of 1000,
#                  30% deleted, most of them empty or a few hundred bytes
#                  (resident), written by parallel writers through ntfs-3g
#   fat32-big.img  FAT32, ~2 GiB, ~30,000 files in folders of 1000, 30% deleted,
#                  plus one deleted 1 GiB file (big-video-1GiB.mkv in the root)
#   fat32-scattered.img  FAT32, ~2 GiB filled with ~42,000 files of 8-88 KiB,
#                  a random quarter of them deleted: 25-30 % of the clusters
#                  free, in short runs spread over the whole volume (a full,
#                  long-used stick)
#   fat32-sparse.img, exfat-sparse.img  2 TiB sparse images (truncate -s 2T),
#                  formatted, five files written and three of them deleted:
#                  almost all hole, so a deep scan's time is what it spends
#                  on the volume's size rather than on its bytes
#   exfat-big.img  made by bench/exfat-bench.sh (BUILD_ONLY=1), with its info
# Each image gets a NAME.info.json beside it (counts, the big file's name, size
# and sha256, build time).  An image that exists is kept unless FORCE=1.
#
# Usage:  sudo bash bench/make-images.sh [ntfs-big] [ntfs-full] [ntfs-1m] [fat32-big] [fat32-scattered]
#                                        [fat32-sparse] [exfat-sparse] [exfat-big]
# Environment:
#   CACHE=DIR     output folder (default bench/.cache)
#   SCALE=PCT     percentage of the full size: file counts, volume sizes and the
#                 big file shrink with it (default 100; e.g. SCALE=5 for a quick try)
#   NTFS_COUNT, FAT_COUNT, NTFS_SIZE_MB, FAT_SIZE_MB, BIG_MB, M_COUNT, M_SIZE_MB, M_WRITERS
#                 override single numbers after scaling
#   FORCE=1       rebuild even if the image exists
# Needs root (apt-get, and the ntfs-3g FUSE mount for NTFS).  The FAT32 image is
# made with mtools (mcopy -s of a staged tree), so no loop device is needed.
set -euo pipefail
export TZ=UTC LC_ALL=C.UTF-8 LANG=C.UTF-8 MTOOLS_SKIP_CHECK=1

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${CACHE:-$REPO/bench/.cache}
SCALE=${SCALE:-100}
FORCE=${FORCE:-0}

die() { echo "make-images: $*" >&2; exit 1; }
say() { echo "[make-images] $*" >&2; }

[[ $SCALE =~ ^[0-9]+$ && $SCALE -ge 1 ]] || die "SCALE must be a whole percentage >= 1"
scaled() { local v=$(($1 * SCALE / 100)); ((v < $2)) && v=$2; echo "$v"; }  # VALUE MIN
NTFS_COUNT=${NTFS_COUNT:-$(scaled 100000 100)}
NTFS_SIZE_MB=${NTFS_SIZE_MB:-$(scaled 2048 64)}
FAT_COUNT=${FAT_COUNT:-$(scaled 30000 100)}
BIG_MB=${BIG_MB:-$(scaled 1024 4)}
NTFS_BIG_MB=${NTFS_BIG_MB:-$(scaled 512 2)}
FAT_SIZE_MB=${FAT_SIZE_MB:-$(scaled 2048 $((BIG_MB * 3 / 2 + 96)))}
M_COUNT=${M_COUNT:-$(scaled 1000000 1000)}
M_SIZE_MB=${M_SIZE_MB:-$(scaled 6144 256)}
M_WRITERS=${M_WRITERS:-6}

[[ $(id -u) -eq 0 ]] || die "run as root (apt-get, FUSE mount)"
need=()
command -v mkfs.fat >/dev/null || need+=(dosfstools)
command -v mcopy    >/dev/null || need+=(mtools)
command -v mkntfs   >/dev/null || need+=(ntfs-3g)
command -v python3  >/dev/null || need+=(python3)
command -v mountpoint >/dev/null || need+=(util-linux)
if ((${#need[@]})); then
    say "installing ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" >/dev/null
fi

mkdir -p "$CACHE"
WORK=$(mktemp -d "$CACHE/tmp.XXXXXX")
MNT=$WORK/mnt
NTFS_PID=
SHM=
cleanup() {
    if [[ -n $SHM ]]; then rm -rf "$SHM"; fi
    if [[ -n $NTFS_PID ]]; then
        mountpoint -q "$MNT" && umount "$MNT" || true
        kill "$NTFS_PID" 2>/dev/null || true
        wait "$NTFS_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$MNT"
: >"$WORK/mtoolsrc"
export MTOOLSRC=$WORK/mtoolsrc

# Python side: writes a tree of files (into the NTFS mount, or a staging folder
# for FAT), picks 30% of them to delete, and writes the info file.
cat >"$WORK/tree.py" <<'PYEOF'
import json, os, random, sys, time

def build(root, count, seed, style, listing):
    """Creates `count` files under root in folders of 1000; returns their relative paths."""
    r = random.Random(seed)
    pool = r.randbytes(64 << 20)          # contents are slices of one random pool
    words = "report invoice holiday photo budget summary draft final meeting notes scan backup".split()
    paths, per_dir, n = [], 1000, 0
    t0 = time.time()
    for d in range((count + per_dir - 1) // per_dir):
        if style == "ntfs":
            dname = f"Folder {d:03d}" if d % 10 else f"Dossier ñ {d:03d}"
        else:
            dname = f"DIR{d:05d}"          # 8.3: mtools makes no long name for it
        os.mkdir(os.path.join(root, dname))
        for i in range(min(per_dir, count - d * per_dir)):
            n += 1
            k = r.random()
            if style == "ntfs":
                size = (r.randint(0, 600) if k < 0.60 else          # resident in the MFT record
                        r.randint(1024, 32768) if k < 0.98 else
                        r.randint(65536, 524288))
                kind = n % 10
                name = (f"{words[n % len(words)]} {n:06d} final version.docx" if kind == 0 else
                        f"IMG_{n:06d}.JPG" if kind in (1, 2) else
                        f"メモ {n:06d}.txt" if kind == 3 else
                        f"file{n:06d}.dat")
            else:
                size = (r.randint(100, 16384) if k < 0.70 else
                        r.randint(16384, 65536) if k < 0.99 else
                        r.randint(65536, 1 << 20))
                # 8.3 names, and long names whose first six characters differ
                # (mtools is very slow at ~N numeric tails in big folders)
                name = (f"{n:06d} {words[n % len(words)]} draft.txt" if n % 5 == 0 else
                        f"F{n:07d}.{('DAT', 'TXT', 'JPG', 'BIN')[n % 4]}")
            rel = os.path.join(dname, name)
            off = r.randrange(0, len(pool) - size) if size < len(pool) else 0
            with open(os.path.join(root, rel), "wb") as f:
                f.write(pool[off:off + size])
            paths.append(rel)
            if n % 10000 == 0:
                print(f"  {n} files, {time.time() - t0:.0f} s", file=sys.stderr)
    with open(listing, "w", encoding="utf-8") as f:
        f.write("\n".join(paths) + "\n")
    return paths

def scatter(root, count, seed, listing):
    """`count` files of 8-88 KiB in folders of 1000, 8.3 names (for mtools)."""
    r = random.Random(seed)
    pool = r.randbytes(16 << 20)
    paths = []
    for n in range(count):
        if n % 1000 == 0:
            os.mkdir(os.path.join(root, f"S{n // 1000:05d}"))
        rel = os.path.join(f"S{n // 1000:05d}", f"P{n:07d}.BIN")
        size = r.randint(8 << 10, 88 << 10)
        off = r.randrange(0, len(pool) - size)
        with open(os.path.join(root, rel), "wb") as f:
            f.write(pool[off:off + size])
        paths.append(rel)
    with open(listing, "w", encoding="utf-8") as f:
        f.write("\n".join(paths) + "\n")

def pick_deleted(listing, seed, out):
    paths = open(listing, encoding="utf-8").read().splitlines()
    r = random.Random(seed + 1)
    chosen = sorted(r.sample(paths, (len(paths) * 3) // 10))
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(chosen) + ("\n" if chosen else ""))

def unlink_listed(root, listing):
    for rel in open(listing, encoding="utf-8").read().splitlines():
        os.unlink(os.path.join(root, rel))

def big_file(path, mb, seed):
    import hashlib
    r = random.Random(seed)
    h = hashlib.sha256()
    block = r.randbytes(1 << 20)
    with open(path, "wb") as f:
        for i in range(mb):
            b = i.to_bytes(8, "little") + block[8:]   # every MiB differs
            h.update(b)
            f.write(b)
    print(h.hexdigest())

def fill(root, percent, seed):
    """Writes live files (4 KiB to 1 MiB) until `percent` of the volume is in use."""
    r = random.Random(seed)
    pool = r.randbytes(8 << 20)
    os.mkdir(os.path.join(root, "Filler"))
    n = 0
    while True:
        st = os.statvfs(root)
        if (st.f_blocks - st.f_bfree) * 100 >= percent * st.f_blocks:
            break
        for _ in range(200):
            n += 1
            size = r.randint(4096, 1 << 20) if n % 4 else r.randint(0, 600)
            off = r.randrange(0, len(pool) - size)
            with open(os.path.join(root, "Filler", f"fill{n:07d}.bin"), "wb") as f:
                f.write(pool[off:off + size])
    print(f"  filled with {n} files", file=sys.stderr)

def million(root, count, seed, writers, listing):
    """`count` files in folders of 1000, written by `writers` processes side
    by side (each a share of the folders): half of them empty, most others a
    few hundred bytes, a few some KiB; names as in build's NTFS style."""
    per_dir = 1000
    dirs = (count + per_dir - 1) // per_dir
    def write(part):
        r = random.Random(seed * 1000 + part)
        pool = r.randbytes(1 << 20)
        t0 = time.time()
        for d in range(part, dirs, writers):
            dname = f"Folder {d:04d}" if d % 10 else f"Dossier ñ {d:04d}"
            os.mkdir(os.path.join(root, dname))
            for i in range(min(per_dir, count - d * per_dir)):
                n = d * per_dir + i + 1
                k = r.random()
                size = 0 if k < 0.50 else r.randint(1, 600) if k < 0.97 else r.randint(1024, 16384)
                name = (f"メモ {n:07d}.txt" if n % 10 == 3 else
                        f"IMG_{n:07d}.JPG" if n % 10 in (1, 2) else f"file{n:07d}.dat")
                with open(os.path.join(root, dname, name), "wb") as f:
                    if size:
                        off = r.randrange(0, len(pool) - size)
                        f.write(pool[off:off + size])
            if part == 0 and d % (writers * 50) == 0:
                print(f"  folder {d} of {dirs}, {time.time() - t0:.0f} s", file=sys.stderr)
    pids = []
    for part in range(writers):
        pid = os.fork()
        if pid == 0:
            try:
                write(part)
            finally:
                os._exit(0)
        pids.append(pid)
    failed = sum(1 for pid in pids if os.waitpid(pid, 0)[1] != 0)
    if failed:
        sys.exit(f"{failed} writers failed")
    paths = []
    for d in range(dirs):
        dname = f"Folder {d:04d}" if d % 10 else f"Dossier ñ {d:04d}"
        for i in range(min(per_dir, count - d * per_dir)):
            n = d * per_dir + i + 1
            name = (f"メモ {n:07d}.txt" if n % 10 == 3 else
                    f"IMG_{n:07d}.JPG" if n % 10 in (1, 2) else f"file{n:07d}.dat")
            paths.append(os.path.join(dname, name))
    with open(listing, "w", encoding="utf-8") as f:
        f.write("\n".join(paths) + "\n")

def unlink_parallel(root, listing, writers):
    paths = open(listing, encoding="utf-8").read().splitlines()
    pids = []
    for part in range(writers):
        pid = os.fork()
        if pid == 0:
            try:
                for rel in paths[part::writers]:
                    os.unlink(os.path.join(root, rel))
            finally:
                os._exit(0)
        pids.append(pid)
    for pid in pids:
        os.waitpid(pid, 0)

if __name__ == "__main__":
    cmd, *a = sys.argv[1:]
    if cmd == "build":
        build(a[0], int(a[1]), int(a[2]), a[3], a[4])
    elif cmd == "pick":
        pick_deleted(a[0], int(a[1]), a[2])
    elif cmd == "scatter":
        scatter(a[0], int(a[1]), int(a[2]), a[3])
    elif cmd == "unlink":
        unlink_listed(a[0], a[1])
    elif cmd == "big":
        big_file(a[0], int(a[1]), int(a[2]))
    elif cmd == "fill":
        fill(a[0], int(a[1]), int(a[2]))
    elif cmd == "million":
        million(a[0], int(a[1]), int(a[2]), int(a[3]), a[4])
    elif cmd == "unlink-parallel":
        unlink_parallel(a[0], a[1], int(a[2]))
PYEOF

write_info() {  # FILE key=value... (values are JSON)
    local f=$1; shift
    python3 - "$f" "$@" <<'PYEOF'
import json, sys
d = {}
for kv in sys.argv[2:]:
    k, v = kv.split("=", 1)
    d[k] = json.loads(v)
json.dump(d, open(sys.argv[1], "w"), indent=1)
PYEOF
}

need_build() {  # NAME -> 0 if it must be built
    local img=$CACHE/$1.img
    if [[ -f $img && $FORCE != 1 ]]; then
        say "$1: exists ($img), kept (FORCE=1 rebuilds)"
        return 1
    fi
    return 0
}

# IMAGE: mounted at $MNT through ntfs-3g, kept in the foreground of a
# background job so that the unmount can wait for everything to be written.
mount_ntfs() {
    ntfs-3g -o no_detach,big_writes,noatime "$1" "$MNT" >"$WORK/ntfs-3g.log" 2>&1 &
    NTFS_PID=$!
    for _ in $(seq 100); do mountpoint -q "$MNT" && break; sleep 0.1; done
    mountpoint -q "$MNT" || { cat "$WORK/ntfs-3g.log" >&2; die "ntfs-3g mount failed"; }
}
unmount_ntfs() {
    sync
    umount "$MNT"
    wait "$NTFS_PID" || die "ntfs-3g exited with an error"
    NTFS_PID=
}

build_ntfs_big() {  # [NAME FILL-PERCENT]
    local name=${1:-ntfs-big} fill=${2:-0} t0=$SECONDS
    local img=$WORK/$name.img
    say "$name: $NTFS_COUNT files on ${NTFS_SIZE_MB} MiB NTFS"
    truncate -s "${NTFS_SIZE_MB}M" "$img"
    mkntfs -F -Q -q -s 512 -c 4096 -L BENCH-NTFS "$img" >/dev/null 2>&1 || die "mkntfs failed"
    mount_ntfs "$img"
    # a large file first, in few runs, deleted with the others: the recovery case
    local big=big-archive.bin big_sha
    big_sha=$(python3 "$WORK/tree.py" big "$MNT/$big" "$NTFS_BIG_MB" 13)
    python3 "$WORK/tree.py" build "$MNT" "$NTFS_COUNT" 7 ntfs "$WORK/ntfs.all"
    local t_write=$((SECONDS - t0))
    python3 "$WORK/tree.py" pick "$WORK/ntfs.all" 7 "$WORK/ntfs.deleted"
    python3 "$WORK/tree.py" unlink "$MNT" "$WORK/ntfs.deleted"
    rm -f "$MNT/$big"
    if ((fill > 0)); then python3 "$WORK/tree.py" fill "$MNT" "$fill" 17; fi
    unmount_ntfs
    mv "$img" "$CACHE/$name.img"
    write_info "$CACHE/$name.info.json" \
        "image=\"$name.img\"" "fs=\"NTFS\"" "size_mb=$NTFS_SIZE_MB" "scale=$SCALE" \
        "files=$(wc -l <"$WORK/ntfs.all")" "deleted=$(wc -l <"$WORK/ntfs.deleted")" \
        "big_file=\"$big\"" "big_file_size=$((NTFS_BIG_MB * 1048576))" "big_file_sha256=\"$big_sha\"" \
        "write_seconds=$t_write" "build_seconds=$((SECONDS - t0))"
    say "$name: done in $((SECONDS - t0)) s"
}

# A million MFT records: the walk's own scale. Parallel writers through one
# ntfs-3g mount (it serves them in turn, but the writers' own work overlaps).
build_ntfs_1m() {
    local name=ntfs-1m t0=$SECONDS
    local img=$WORK/$name.img
    say "$name: $M_COUNT files on ${M_SIZE_MB} MiB NTFS, $M_WRITERS writers"
    truncate -s "${M_SIZE_MB}M" "$img"
    mkntfs -F -Q -q -s 512 -c 4096 -L BENCH-1M "$img" >/dev/null 2>&1 || die "mkntfs failed"
    mount_ntfs "$img"
    python3 "$WORK/tree.py" million "$MNT" "$M_COUNT" 31 "$M_WRITERS" "$WORK/m.all"
    local t_write=$((SECONDS - t0))
    say "$name: written in $t_write s, deleting 30 %"
    python3 "$WORK/tree.py" pick "$WORK/m.all" 31 "$WORK/m.deleted"
    python3 "$WORK/tree.py" unlink-parallel "$MNT" "$WORK/m.deleted" "$M_WRITERS"
    unmount_ntfs
    mv "$img" "$CACHE/$name.img"
    write_info "$CACHE/$name.info.json" \
        "image=\"$name.img\"" "fs=\"NTFS\"" "size_mb=$M_SIZE_MB" "scale=$SCALE" \
        "files=$(wc -l <"$WORK/m.all")" "deleted=$(wc -l <"$WORK/m.deleted")" \
        "write_seconds=$t_write" "build_seconds=$((SECONDS - t0))"
    say "$name: done in $((SECONDS - t0)) s"
}

build_fat32_big() {
    local name=fat32-big t0=$SECONDS
    local img=$WORK/$name.img big=big-video-1GiB.mkv stage
    say "$name: $FAT_COUNT files + a ${BIG_MB} MiB file on ${FAT_SIZE_MB} MiB FAT32"
    # stage the tree in RAM when there is room: creating and removing tens of
    # thousands of files on a disk file system (with discard) is slow
    local need_mb=$((BIG_MB + FAT_COUNT * 40 / 1024 + 256)) avail
    avail=$(df -Pm /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
    if [[ -n $avail && $avail -gt $need_mb ]]; then
        SHM=$(mktemp -d /dev/shm/salvik-bench.XXXXXX)
        stage=$SHM/stage
    else
        stage=$WORK/stage
    fi
    mkdir -p "$stage"
    local big_sha
    big_sha=$(python3 "$WORK/tree.py" big "$stage/../$big" "$BIG_MB" 11)
    python3 "$WORK/tree.py" build "$stage" "$FAT_COUNT" 11 fat "$WORK/fat.all"
    mkfs.fat -F 32 -C -i B16FA732 -n BENCHFAT32 "$img" $((FAT_SIZE_MB * 1024)) >"$WORK/mkfs.log" 2>&1 \
        || { cat "$WORK/mkfs.log" >&2; die "mkfs.fat failed"; }
    # the big file first: one contiguous run at the start of the data area
    mcopy -i "$img" "$stage/../$big" "::/$big"
    rm -f "$stage/../$big"
    (cd "$stage" && mcopy -s -i "$img" ./* ::/)
    local t_write=$((SECONDS - t0))
    python3 "$WORK/tree.py" pick "$WORK/fat.all" 11 "$WORK/fat.deleted"
    sed 's|^|::/|' "$WORK/fat.deleted" | xargs -d '\n' -n 400 mdel -i "$img"
    mdel -i "$img" "::/$big"
    rm -rf "$stage"
    if [[ -n $SHM ]]; then rm -rf "$SHM"; SHM=; fi
    mv "$img" "$CACHE/$name.img"
    write_info "$CACHE/$name.info.json" \
        "image=\"$name.img\"" "fs=\"FAT32\"" "size_mb=$FAT_SIZE_MB" "scale=$SCALE" \
        "files=$(wc -l <"$WORK/fat.all")" "deleted=$(wc -l <"$WORK/fat.deleted")" \
        "big_file=\"$big\"" "big_file_size=$((BIG_MB * 1048576))" "big_file_sha256=\"$big_sha\"" \
        "write_seconds=$t_write" "build_seconds=$((SECONDS - t0))"
    say "$name: done in $((SECONDS - t0)) s"
}

build_fat32_scattered() {
    local name=fat32-scattered t0=$SECONDS
    local img=$WORK/$name.img stage
    # files of 48 KiB on average (and their last clusters half used) fill 95 %
    # of the volume; deleting a quarter of them leaves 25-30 % free, scattered
    local count=$((FAT_SIZE_MB * 1024 * 91 / 100 / 48))
    say "$name: $count files on ${FAT_SIZE_MB} MiB FAT32, a quarter deleted"
    local avail
    avail=$(df -Pm /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
    if [[ -n $avail && $avail -gt $((FAT_SIZE_MB + 256)) ]]; then
        SHM=$(mktemp -d /dev/shm/salvik-bench.XXXXXX)
        stage=$SHM/stage
    else
        stage=$WORK/stage
    fi
    mkdir -p "$stage"
    python3 "$WORK/tree.py" scatter "$stage" "$count" 23 "$WORK/scatter.all"
    mkfs.fat -F 32 -C -i B16FA733 -n SCATTERED "$img" $((FAT_SIZE_MB * 1024)) >"$WORK/mkfs.log" 2>&1 \
        || { cat "$WORK/mkfs.log" >&2; die "mkfs.fat failed"; }
    (cd "$stage" && mcopy -s -i "$img" ./* ::/)
    # a random quarter of the files is deleted
    python3 - "$WORK/scatter.all" "$WORK/scatter.deleted" <<'PYEOF'
import random, sys
paths = open(sys.argv[1]).read().splitlines()
chosen = sorted(random.Random(24).sample(paths, len(paths) // 4))
open(sys.argv[2], "w").write("\n".join(chosen) + "\n")
PYEOF
    sed 's|^|::/|' "$WORK/scatter.deleted" | xargs -d '\n' -n 400 mdel -i "$img"
    rm -rf "$stage"
    if [[ -n $SHM ]]; then rm -rf "$SHM"; SHM=; fi
    mv "$img" "$CACHE/$name.img"
    write_info "$CACHE/$name.info.json" \
        "image=\"$name.img\"" "fs=\"FAT32\"" "size_mb=$FAT_SIZE_MB" "scale=$SCALE" \
        "files=$(wc -l <"$WORK/scatter.all")" "deleted=$(wc -l <"$WORK/scatter.deleted")" \
        "build_seconds=$((SECONDS - t0))"
    say "$name: done in $((SECONDS - t0)) s"
}

# ---------------------------------------------------------------- sparse images
# SPARSE_SIZE (default 2T) sets their size.  The files: five of 64 KiB to
# 1 MiB in the root and a folder, three of them deleted.
SPARSE_SIZE=${SPARSE_SIZE:-2T}

sparse_files() {  # DIR: writes the five files, one name a line on stdout
    python3 - "$1" <<'PYEOF'
import os, random, sys
d = sys.argv[1]
r = random.Random(31)
os.makedirs(os.path.join(d, "KEEP"), exist_ok=True)
for i, name in enumerate(["ALPHA.BIN", "BRAVO.TXT", "KEEP/CHARLIE.JPG", "KEEP/DELTA.DOC", "ECHO.BIN"]):
    with open(os.path.join(d, name), "wb") as f:
        f.write(r.randbytes(r.choice([64, 200, 1024]) << 10))
    print(name)
PYEOF
}

build_fat32_sparse() {
    local name=fat32-sparse t0=$SECONDS
    local img=$WORK/$name.img stage=$WORK/stage-sparse
    say "$name: $SPARSE_SIZE sparse FAT32, five files, three deleted"
    mkdir -p "$stage"
    sparse_files "$stage" >"$WORK/sparse.all"
    truncate -s "$SPARSE_SIZE" "$img"
    mkfs.fat -F 32 -i B16FA734 -n SPARSEFAT "$img" >"$WORK/mkfs.log" 2>&1 \
        || { cat "$WORK/mkfs.log" >&2; die "mkfs.fat failed"; }
    (cd "$stage" && mcopy -s -i "$img" ./* ::/)
    mdel -i "$img" ::/ALPHA.BIN ::/KEEP/CHARLIE.JPG ::/ECHO.BIN
    rm -rf "$stage"
    mv "$img" "$CACHE/$name.img"
    write_info "$CACHE/$name.info.json" \
        "image=\"$name.img\"" "fs=\"FAT32\"" "size_mb=$(($(stat -c %s "$CACHE/$name.img") >> 20))" "scale=100" \
        "files=5" "deleted=3" "sparse=true" "build_seconds=$((SECONDS - t0))"
    say "$name: done in $((SECONDS - t0)) s"
}

build_exfat_sparse() {
    local name=exfat-sparse t0=$SECONDS
    local img=$WORK/$name.img loop
    command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null \
        || die "$name needs mkfs.exfat and mount.exfat-fuse (exfatprogs, exfat-fuse)"
    say "$name: $SPARSE_SIZE sparse exFAT, five files, three deleted"
    truncate -s "$SPARSE_SIZE" "$img"
    mkfs.exfat -L SPARSEEXFAT "$img" >"$WORK/mkfs.log" 2>&1 || { cat "$WORK/mkfs.log" >&2; die "mkfs.exfat failed"; }
    loop=$(losetup -f --show "$img") || die "losetup failed"
    if ! mount.exfat-fuse "$loop" "$MNT" >"$WORK/fuse.log" 2>&1; then
        losetup -d "$loop"
        cat "$WORK/fuse.log" >&2
        die "exfat-fuse mount failed"
    fi
    sparse_files "$MNT" >"$WORK/sparse.all"
    sync
    rm -f "$MNT/ALPHA.BIN" "$MNT/KEEP/CHARLIE.JPG" "$MNT/ECHO.BIN"
    sync
    umount "$MNT"
    losetup -d "$loop"
    mv "$img" "$CACHE/$name.img"
    write_info "$CACHE/$name.info.json" \
        "image=\"$name.img\"" "fs=\"exFAT\"" "size_mb=$(($(stat -c %s "$CACHE/$name.img") >> 20))" "scale=100" \
        "files=5" "deleted=3" "sparse=true" "build_seconds=$((SECONDS - t0))"
    say "$name: done in $((SECONDS - t0)) s"
}

build_exfat_big() {  # through exfat-bench.sh, its info completed for run.sh
    BUILD_ONLY=1 CACHE=$CACHE bash "$REPO/bench/exfat-bench.sh" || die "exfat-bench.sh failed"
    python3 - "$CACHE/exfat-big.info.json" "$(($(stat -c %s "$CACHE/exfat-big.img") >> 20))" <<'PYEOF'
import json, sys
d = json.load(open(sys.argv[1]))
d.update({"image": "exfat-big.img", "fs": "exFAT", "size_mb": int(sys.argv[2]), "scale": 100})
json.dump(d, open(sys.argv[1], "w"), indent=1)
PYEOF
}

targets=("$@")
((${#targets[@]})) || targets=(ntfs-big fat32-big)
for t in "${targets[@]}"; do
    case $t in
        ntfs-big) need_build ntfs-big && build_ntfs_big ;;
        ntfs-full) need_build ntfs-full && build_ntfs_big ntfs-full 75 ;;
        ntfs-1m) need_build ntfs-1m && build_ntfs_1m ;;
        fat32-big) need_build fat32-big && build_fat32_big ;;
        fat32-scattered) need_build fat32-scattered && build_fat32_scattered ;;
        fat32-sparse) need_build fat32-sparse && build_fat32_sparse ;;
        exfat-sparse) need_build exfat-sparse && build_exfat_sparse ;;
        exfat-big) need_build exfat-big && build_exfat_big ;;
        *) die "unknown image '$t' (ntfs-big, ntfs-full, ntfs-1m, fat32-big, fat32-scattered, fat32-sparse, exfat-sparse, exfat-big)" ;;
    esac
done
exit 0
