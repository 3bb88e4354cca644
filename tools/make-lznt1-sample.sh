#!/usr/bin/env bash
# Makes tests/fixtures/lznt1-unit.bin: the clusters that NTFS stores for one
# LZNT1-compressed compression unit, as the ntfs-3g driver writes them.
#
# A small NTFS volume (4 KiB clusters, so a unit is 16 clusters = 64 KiB) is
# made with mkntfs and mounted through ntfs-3g with compression enabled. A
# folder gets the compressed attribute and a file of 15*4096+1234 bytes is
# copied into it: seeded log-like text, except for its eleventh 4096-byte
# piece, which is random and so is kept as a stored (uncompressed) chunk.
# After the unmount, The Sleuth Kit's `istat -r` gives the file's runs; the
# first run (the unit's stored clusters, followed by a sparse run) is cut out
# of the image. The script prints the size and SHA-256 of the file data that
# tests/lznt1_test.cpp expects the unit to decompress to.
#
# Usage (as root: the FUSE mount needs it):
#     sudo bash tools/make-lznt1-sample.sh
# Environment:
#     OUT=FILE       where to write (default: tests/fixtures/lznt1-unit.bin)
#     KEEP_WORK=1    keep the temporary work folder
set -euo pipefail
export LC_ALL=C

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=${OUT:-$REPO/tests/fixtures/lznt1-unit.bin}

die() { echo "make-lznt1-sample: $*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || die "run as root: the ntfs-3g FUSE mount needs it"
for tool in mkntfs ntfs-3g ifind istat python3 mountpoint sha256sum; do
    command -v "$tool" >/dev/null || die "$tool is missing (packages ntfs-3g, sleuthkit, python3, util-linux)"
done

WORK=$(mktemp -d /tmp/salvik-lznt1.XXXXXX)
IMG=$WORK/ntfs.img
MNT=$WORK/mnt
NTFS_PID=
cleanup() {
    local rc=$?
    if [[ -n $NTFS_PID ]]; then
        mountpoint -q "$MNT" && umount "$MNT" || true
        kill "$NTFS_PID" 2>/dev/null || true
        wait "$NTFS_PID" 2>/dev/null || true
    fi
    if [[ ${KEEP_WORK:-0} == 1 || $rc -ne 0 ]]; then
        echo "make-lznt1-sample: work folder kept: $WORK" >&2
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
mkdir -p "$MNT" "$(dirname "$OUT")"

# The file's content: deterministic for a given seed.
python3 - "$WORK/sample.dat" <<'PYEOF'
import random, sys
rng = random.Random(20240615)
words = ["volume", "cluster", "record", "index", "bitmap", "journal", "sector", "mirror"]
size = 15 * 4096 + 1234
out = bytearray()
line = 0
while len(out) < size:
    out += ("%06d %s %s checked\n" % (line, rng.choice(words), rng.choice(words))).encode()
    line += 1
del out[size:]
out[10 * 4096:11 * 4096] = bytes(rng.randrange(256) for _ in range(4096))
open(sys.argv[1], "wb").write(out)
PYEOF

truncate -s 8M "$IMG"
mkntfs -q -F -f -c 4096 -s 512 -L LZNT1 "$IMG" >"$WORK/mkntfs.log" 2>&1 || { cat "$WORK/mkntfs.log" >&2; die "mkntfs failed"; }

ntfs-3g -o no_detach,compression "$IMG" "$MNT" >"$WORK/ntfs-3g.log" 2>&1 &
NTFS_PID=$!
for _ in $(seq 100); do
    mountpoint -q "$MNT" && break
    kill -0 "$NTFS_PID" 2>/dev/null || break
    sleep 0.1
done
mountpoint -q "$MNT" || { cat "$WORK/ntfs-3g.log" >&2; die "ntfs-3g mount failed"; }

mkdir "$MNT/packed"
# FILE_ATTRIBUTE_COMPRESSED (0x800) on the folder: files made in it are compressed.
python3 - "$MNT/packed" <<'PYEOF'
import os, struct, sys
cur = struct.unpack("<I", os.getxattr(sys.argv[1], "system.ntfs_attrib"))[0]
os.setxattr(sys.argv[1], "system.ntfs_attrib", struct.pack("<I", cur | 0x800))
PYEOF
cp "$WORK/sample.dat" "$MNT/packed/sample.dat"
sync
umount "$MNT"
wait "$NTFS_PID" || die "ntfs-3g exited with an error"
NTFS_PID=

INODE=$(ifind -n /packed/sample.dat "$IMG") || die "ifind found no /packed/sample.dat"
istat -r "$IMG" "$INODE" >"$WORK/istat.txt"
# The unnamed $DATA attribute's first two runs: stored clusters, then sparse.
read -r START COUNT SPARSE < <(python3 - "$WORK/istat.txt" <<'PYEOF'
import re, sys
text = open(sys.argv[1]).read()
m = re.search(r"Type: \$DATA \(128-\d+\)\s+Name: N/A\s+Non-Resident, Compressed.*?\n((?:\s+Starting address:.*\n?)+)", text)
if not m:
    sys.exit("no compressed $DATA attribute in the istat report")
runs = re.findall(r"Starting address: (\d+|X), length: (\d+)\s*(Sparse)?", m.group(1))
(start, count, _), (_, hole, sparse) = runs[0], runs[1]
if start == "X" or sparse != "Sparse" or int(count) + int(hole) != 16:
    sys.exit("the first unit is not a compressed unit of 16 clusters: %r" % runs[:2])
print(start, count, hole)
PYEOF
) || die "unexpected run list: $(cat "$WORK/istat.txt")"

dd if="$IMG" of="$OUT" bs=4096 skip="$START" count="$COUNT" status=none
echo "fixture:   $OUT ($COUNT clusters from cluster $START, $((COUNT * 4096)) bytes)"
echo "           sha256 $(sha256sum "$OUT" | cut -d' ' -f1)"
echo "file data: $(stat -c %s "$WORK/sample.dat") bytes, sha256 $(sha256sum "$WORK/sample.dat" | cut -d' ' -f1)"
