#!/usr/bin/env bash
# Builds the NTFS fixtures of the cases that volumes written by real systems
# hold and that a simple volume does not: named streams, sparse and
# compressed files, attribute lists (a file in many fragments), and cluster
# sizes from 512 bytes to 2 MiB. Each volume is made with mkntfs and written
# through ntfs-3g; its files are then deleted. The script writes
# tests/fixtures/NAME.img.zst and NAME.manifest.json, where the manifest lists
# every deleted file with its size, the SHA-256 of the bytes written, its MFT
# record and whether icat of The Sleuth Kit reads the same bytes.
#
# Usage (as root: the FUSE mount needs it):
#     sudo bash tools/make-ntfs-real-fixtures.sh            # all
#     sudo bash tools/make-ntfs-real-fixtures.sh ntfs-c512  # some
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ntfs-image.sh"
ntfs_fixture make-ntfs-real-fixtures icat fls istat setfattr
ALL=(ntfs-streams ntfs-mft ntfs-c512 ntfs-c64k ntfs-c2m ntfs-s4096)

say() { echo "== $*" >&2; }
ntfs_mount_big() { ntfs_mount "$1" "big_writes${2:+,$2}"; }  # IMAGE [extra options]

# Seeded content, text of a few words that compresses well, in place of
# random bytes: SIZE SEED FILE
content() {
    python3 - "$1" "$2" >"$3" <<'PY'
import random, sys
size, r = int(sys.argv[1]), random.Random(int(sys.argv[2]))
words = "alpha bravo delta echo golf hotel kilo lima oscar papa romeo tango volume record cluster".split()
out = bytearray()
while len(out) < size:
    out += (" ".join(r.choice(words) for _ in range(9)) + "\n").encode()
sys.stdout.buffer.write(bytes(out[:size]))
PY
}

# Records what each deleted file was: NAME SOURCE-FILE (before deleting it).
record() {
    local name=$1 src=$2 inode
    inode=$(stat -c %i "$MNT/$name")
    printf '%s\t%s\t%s\t%s\n' "$name" "$(stat -c %s "$src")" "$(sha256sum <"$src" | cut -d' ' -f1)" "$inode" \
        >>"$WORK/deleted.tsv"
}

finish() {  # NAME IMAGE CLUSTER
    local name=$1 img=$2 cluster=$3
    python3 - "$img" "$WORK/deleted.tsv" "$cluster" >"$OUT/$name.manifest.json" <<'PY'
import hashlib, json, subprocess, sys
img, listing, cluster = sys.argv[1], sys.argv[2], int(sys.argv[3])
items = []
for line in open(listing, encoding="utf-8"):
    name, size, sha, inode = line.rstrip("\n").split("\t")
    icat = subprocess.run(["icat", img, inode], capture_output=True).stdout
    items.append({"name": name, "size": int(size), "sha256": sha, "mft_record": int(inode),
                  "icat_agrees": hashlib.sha256(icat).hexdigest() == sha})
json.dump({"volume": {"fs": "NTFS", "cluster": cluster}, "items": items}, sys.stdout, indent=1, ensure_ascii=False)
print()
PY
    zstd -q -19 -f "$img" -o "$OUT/$name.img.zst"
    say "$name: $(wc -l <"$WORK/deleted.tsv") deleted files, $(du -h "$OUT/$name.img.zst" | cut -f1)"
}

# save IMAGE BASE FILE: keeps base record BASE, the records its attribute
# list names and the list's clusters in FILE.
# restore IMAGE BASE FILE: writes them back, freed (not in use, with the
# sequence numbers the delete gave them).
mft_record() {
    python3 - "$@" <<'PY'
import pickle, struct, sys
action, img, base, keep = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
f = open(img, "r+b")
boot = f.read(512)
cluster = struct.unpack_from("<H", boot, 0x0B)[0] * boot[0x0D]
f.seek(struct.unpack_from("<q", boot, 0x30)[0] * cluster)
first = bytearray(f.read(1024))

def fixed(r):
    usa, count = struct.unpack_from("<HH", r, 4)
    for i in range(1, count):
        r[i * 512 - 2:i * 512] = r[usa + 2 * i:usa + 2 * i + 2]
    return r

def runs(attr):
    out, at, lcn = [], struct.unpack_from("<H", attr, 0x20)[0], 0
    while attr[at]:
        lw, ow = attr[at] & 15, attr[at] >> 4
        length = int.from_bytes(attr[at + 1:at + 1 + lw], "little")
        lcn += int.from_bytes(attr[at + 1 + lw:at + 1 + lw + ow], "little", signed=True)
        out.append((lcn, length))
        at += 1 + lw + ow
    return out

def attributes(r):
    at = struct.unpack_from("<H", r, 0x14)[0]
    while struct.unpack_from("<I", r, at)[0] != 0xFFFFFFFF:
        length = struct.unpack_from("<I", r, at + 4)[0]
        yield struct.unpack_from("<I", r, at)[0], bytes(r[at:at + length])
        at += length

mft_runs = [runs(a) for t, a in attributes(fixed(first)) if t == 0x80][0]
def offset(n):
    at = n * 1024
    for lcn, length in mft_runs:
        if at < length * cluster:
            return lcn * cluster + at
        at -= length * cluster
    raise SystemExit("record %d beyond the MFT" % n)

def read(n):
    f.seek(offset(n))
    return bytearray(f.read(1024))

if action == "save":
    # The base record, every record its attribute list names, and the
    # clusters of a list that is not resident.
    records, clusters = {base: read(base)}, {}
    attr = [a for t, a in attributes(fixed(read(base))) if t == 0x20][0]
    if attr[8]:
        for lcn, length in runs(attr):
            f.seek(lcn * cluster)
            clusters[lcn] = f.read(length * cluster)
        value = b"".join(clusters.values())[:struct.unpack_from("<Q", attr, 0x30)[0]]
    else:
        value = attr[struct.unpack_from("<H", attr, 0x14)[0]:][:struct.unpack_from("<I", attr, 0x10)[0]]
    at = 0
    while at + 0x18 <= len(value):
        length = struct.unpack_from("<H", value, at + 4)[0]
        ref = struct.unpack_from("<Q", value, at + 0x10)[0] & 0xFFFFFFFFFFFF
        records.setdefault(ref, read(ref))
        at += length
    pickle.dump((records, clusters), open(keep, "wb"))
else:
    records, clusters = pickle.load(open(keep, "rb"))
    for lcn, data in clusters.items():
        f.seek(lcn * cluster)
        f.write(data)
    for number, record in records.items():
        struct.pack_into("<H", record, 0x16, struct.unpack_from("<H", record, 0x16)[0] & ~1)
        struct.pack_into("<H", record, 0x10, struct.unpack_from("<H", read(number), 0x10)[0])
        f.seek(offset(number))
        f.write(record)
PY
}

# ------------------------------------------------------------------ streams
# Named streams, sparse and compressed files, and files in so many fragments
# that their runs continue in extension records through an attribute list.
build_streams() {
    local img=$WORK/ntfs-streams.img
    : >"$WORK/deleted.tsv"
    truncate -s 48M "$img"
    mkntfs -F -Q -q -s 512 -c 4096 -L STREAMS "$img" >/dev/null 2>&1
    ntfs_mount_big "$img" "streams_interface=xattr"
    # A download with its zone stream, a small file with a large stream, and
    # a file whose stream is empty.
    content 100000 1 "$WORK/download.bin"; cp "$WORK/download.bin" "$MNT/download.bin"
    printf '[ZoneTransfer]\r\nZoneId=3\r\n' >"$WORK/zone"
    setfattr -n user.Zone.Identifier -v "$(cat "$WORK/zone")" "$MNT/download.bin"
    content 300 2 "$WORK/small.txt"; cp "$WORK/small.txt" "$MNT/small.txt"
    content 20000 3 "$WORK/stream"; setfattr -n user.big -v "$(cat "$WORK/stream")" "$MNT/small.txt"
    content 5000 4 "$WORK/emptystream.txt"; cp "$WORK/emptystream.txt" "$MNT/emptystream.txt"
    setfattr -n user.empty -v "" "$MNT/emptystream.txt"
    # Sparse: 4 MiB with data at 1 MiB and at the end, holes elsewhere.
    content 70000 5 "$WORK/piece"
    truncate -s 4M "$MNT/sparse.bin"
    dd if="$WORK/piece" of="$MNT/sparse.bin" bs=4096 seek=256 conv=notrunc status=none
    dd if="$WORK/piece" of="$MNT/sparse.bin" bs=1 seek=$((4 * 1048576 - 70000)) conv=notrunc status=none
    cp --sparse=always "$MNT/sparse.bin" "$WORK/sparse.bin"
    # Compressed: a folder with the compressed attribute passes it on.
    mkdir "$MNT/packed"
    setfattr -n system.ntfs_attrib_be -v 0x00000800 "$MNT/packed"
    python3 -c 'import sys; sys.stdout.buffer.write(b"".join(b"line %06d of a compressible text\n" % i for i in range(9000)))' \
        >"$WORK/packed.txt"
    cp "$WORK/packed.txt" "$MNT/packed/packed.txt"
    # Fragments: the file grows a cluster at a time while other files take
    # the clusters between, so its runs overflow its record.
    content 4096 6 "$WORK/block"
    : >"$WORK/fragmented.bin"
    : >"$MNT/fragmented.bin"
    mkdir "$MNT/fill"
    for i in $(seq 1 2500); do
        cat "$WORK/block" >>"$MNT/fragmented.bin"; cat "$WORK/block" >>"$WORK/fragmented.bin"
        sync "$MNT/fragmented.bin"
        cp "$WORK/block" "$MNT/fill/f$i"; sync "$MNT/fill/f$i"
    done
    ntfs_unmount
    ntfs_mount_big "$img"
    for f in download.bin small.txt emptystream.txt sparse.bin fragmented.bin; do record "$f" "$WORK/$f"; done
    record packed/packed.txt "$WORK/packed.txt"
    local fragmented
    fragmented=$(stat -c %i "$MNT/fragmented.bin")
    ntfs_unmount
    # ntfs-3g moved the fragmented file's name and the last pieces of its
    # data to extension records; when it deletes the file it strips them from
    # those records, which Windows does not. The records are kept here and put
    # back after the delete, freed as Windows frees them.
    mft_record save "$img" "$fragmented" "$WORK/name-record"
    ntfs_mount_big "$img"
    rm "$MNT/download.bin" "$MNT/small.txt" "$MNT/emptystream.txt" "$MNT/sparse.bin" "$MNT/fragmented.bin" \
        "$MNT/packed/packed.txt"
    ntfs_unmount
    mft_record restore "$img" "$fragmented" "$WORK/name-record"
    finish ntfs-streams "$img" 4096
}

# ------------------------------------------------------------------ MFT
# An MFT in more than 200 runs, continued in extension records through a
# non-resident attribute list: the volume is filled with one-cluster files,
# every other one is deleted, and then the MFT grows into the holes while
# some 5000 more files are made. The last ones made are deleted.
build_mft() {
    local img=$WORK/ntfs-mft.img
    : >"$WORK/deleted.tsv"
    truncate -s 64M "$img"
    mkntfs -F -Q -q -s 512 -c 4096 -L MFTRUNS "$img" >/dev/null 2>&1
    ntfs_mount_big "$img"
    python3 - "$MNT" "$WORK" <<'PY'
import os, sys
root, work = sys.argv[1], sys.argv[2]
os.mkdir(root + "/fill")
n = 0
try:
    while True:
        with open(f"{root}/fill/{n:06d}", "wb") as f:
            f.write(b"x" * 4096)
        n += 1
except OSError:
    pass
for i in range(0, n, 2):
    os.unlink(f"{root}/fill/{i:06d}")
os.mkdir(root + "/many")
m = 0
try:
    while m < 12000:
        with open(f"{root}/many/f{m:05d}.txt", "wb") as f:
            f.write(b"f%05d " % m * 100)
        m += 1
except OSError:
    pass
# The last files made, and one from the middle, are the deleted ones.
with open(work + "/mft-chosen", "w") as out:
    for i in [m // 2] + list(range(m - 6, m - 1)):
        name = f"f{i:05d}.txt"
        with open(f"{work}/{name}", "wb") as f:
            f.write(b"f%05d " % i * 100)
        out.write(name + "\n")
PY
    ntfs_unmount
    ntfs_mount_big "$img"
    local f
    while read -r f; do record "many/$f" "$WORK/$f"; done <"$WORK/mft-chosen"
    while read -r f; do rm "$MNT/many/$f"; done <"$WORK/mft-chosen"
    ntfs_unmount
    finish ntfs-mft "$img" 4096
}

# ------------------------------------------------------------------ cluster sizes
# A few deleted files, resident and not, on volumes of one cluster size each.
build_cluster() {  # NAME CLUSTER SIZE [SECTOR]
    local name=$1 cluster=$2 size=$3 sector=${4:-512} img=$WORK/$1.img
    : >"$WORK/deleted.tsv"
    truncate -s "$size" "$img"
    mkntfs -F -Q -q -s "$sector" -c "$cluster" -L "C$cluster" "$img" >/dev/null 2>&1
    ntfs_mount_big "$img"
    mkdir "$MNT/keep"
    local i=0
    for bytes in 600 5000 70000 150000; do
        i=$((i + 1))
        content "$bytes" $((100 + i)) "$WORK/file$i.dat"
        cp "$WORK/file$i.dat" "$MNT/keep/file$i.dat"
    done
    # Four small neighbours share one cluster of records where clusters
    # hold several.
    for j in 1 2 3 4; do content 2000 $((200 + j)) "$WORK/near$j.txt"; cp "$WORK/near$j.txt" "$MNT/near$j.txt"; done
    ntfs_unmount
    ntfs_mount_big "$img"
    for k in 1 2 3 4; do record "keep/file$k.dat" "$WORK/file$k.dat"; done
    for j in 1 2 3 4; do record "near$j.txt" "$WORK/near$j.txt"; done
    rm "$MNT"/keep/file*.dat "$MNT"/near*.txt
    ntfs_unmount
    finish "$name" "$img" "$cluster"
}

build() {
    case $1 in
    ntfs-streams) build_streams ;;
    ntfs-mft) build_mft ;;
    ntfs-c512) build_cluster ntfs-c512 512 8M ;;
    ntfs-c64k) build_cluster ntfs-c64k 65536 32M ;;
    ntfs-c2m) build_cluster ntfs-c2m 2097152 96M ;;
    ntfs-s4096) build_cluster ntfs-s4096 4096 16M 4096 ;;  # 4096-byte sectors: 4096-byte records
    *) die "unknown fixture $1" ;;
    esac
}

if (($#)); then for n in "$@"; do build "$n"; done; else for n in "${ALL[@]}"; do build "$n"; done; fi
