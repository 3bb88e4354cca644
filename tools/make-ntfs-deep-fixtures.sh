#!/usr/bin/env bash
# Builds three NTFS volumes with mkntfs and ntfs-3g for the cases of folders,
# streams and the deep scan, each as tests/fixtures/NAME.img.zst with
# NAME.manifest.json:
#   ntfs-inner     a live file "disk.img" that is itself an NTFS volume with
#                  deleted files (their records lie inside a live file), and
#                  one deleted file of the outer volume (outer.bin)
#   ntfs-paths     a deleted folder whose record a new live folder took
#                  (Old\x.txt is an orphan now), two deleted folders of one
#                  path (Dup\one.txt, Dup\two.txt), a deleted file whose path
#                  is 300 UTF-16 units long, a deleted file with a 255-character
#                  name, a deleted file with two named streams, and a deleted
#                  file whose record no longer holds a $FILE_NAME (edited here:
#                  ntfs-3g never leaves one so on a small volume)
#   ntfs-quickfmt  a volume with 120 files, quick-formatted again (mkntfs -Q):
#                  their records lie in free clusters past the new MFT
# Each manifest lists every case with its path, size, the SHA-256 of the bytes
# written, its MFT record and whether icat of The Sleuth Kit reads the same
# bytes (null where TSK cannot reach the record any more).
#
# Usage (as root: the FUSE mounts need it):
#     sudo bash tools/make-ntfs-deep-fixtures.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ntfs-image.sh"
ntfs_fixture make-ntfs-deep-fixtures icat istat fls

LIST=
note() {  # PATH SIZE SHA RECORD KIND
    printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" >>"$LIST"
}
put() {  # PATH SIZE SEED [KIND]: a file written and noted
    content "$2" "$3" "$WORK/src"
    mkdir -p "$(dirname "$MNT/$1")"
    cp "$WORK/src" "$MNT/$1"
    sync
    note "$1" "$2" "$(sha256sum <"$WORK/src" | cut -d' ' -f1)" "$(stat -c %i "$MNT/$1")" "${4:-file}"
}

manifest() {  # IMAGE LIST NAME
    python3 - "$1" "$2" "$3" >"$OUT/$3.manifest.json" <<'PY'
import hashlib, json, subprocess, sys
img, listing, name = sys.argv[1:4]
items = []
for line in open(listing, encoding="utf-8"):
    path, size, sha, record, kind = line.rstrip("\n").split("\t")
    item = {"path": path, "name": path.split("/")[-1], "kind": kind, "mft_record": int(record)}
    if kind != "folder":
        item.update({"size": int(size), "sha256": sha})
        agrees = None
        if kind in ("file", "orphan", "long"):
            run = subprocess.run(["icat", img, record], capture_output=True)
            agrees = run.returncode == 0 and hashlib.sha256(run.stdout).hexdigest() == sha
        elif kind == "stream":
            stream = path.split(":", 1)[1]
            stat = subprocess.run(["istat", img, record], capture_output=True, text=True).stdout
            for row in stat.splitlines():
                # "Type: $DATA (128-5)   Name: one   Non-Resident   size: ..."
                if "$DATA" in row and "Name: " + stream + " " in row + " ":
                    attr = row.split("(")[1].split(")")[0]
                    run = subprocess.run(["icat", img, record + "-" + attr], capture_output=True)
                    agrees = hashlib.sha256(run.stdout).hexdigest() == sha
        item["icat_agrees"] = agrees
    items.append(item)
json.dump({"volume": {"fs": "NTFS", "cluster": 4096, "made_by": "tools/make-ntfs-deep-fixtures.sh"},
           "items": items}, sys.stdout, indent=1)
print()
PY
    zstd -q -19 -f "$1" -o "$OUT/$3.img.zst"
    echo "$3: $(du -h "$OUT/$3.img.zst" | cut -f1)" >&2
}

# ---- ntfs-inner ---------------------------------------------------------
INNER=$WORK/inner.img
truncate -s 4M "$INNER"
mkntfs -F -Q -q -s 512 -c 4096 -L INNER "$INNER" >/dev/null 2>&1
ntfs_mount "$INNER"
LIST=$WORK/inner-inside.tsv
: >"$LIST"
put inner-a.bin 9000 101
put inner-b.bin 13000 102
put inner-c.bin 7000 103
rm -f "$MNT/inner-a.bin" "$MNT/inner-b.bin" "$MNT/inner-c.bin"
ntfs_unmount

IMG=$WORK/ntfs-inner.img
truncate -s 16M "$IMG"
mkntfs -F -Q -q -s 512 -c 4096 -L OUTER "$IMG" >/dev/null 2>&1
ntfs_mount "$IMG"
LIST=$WORK/inner.tsv
: >"$LIST"
cp "$INNER" "$MNT/disk.img"
sync
note disk.img "$(stat -c %s "$INNER")" "$(sha256sum <"$INNER" | cut -d' ' -f1)" "$(stat -c %i "$MNT/disk.img")" live
put outer.bin 11000 104
rm -f "$MNT/outer.bin"
ntfs_unmount
manifest "$IMG" "$LIST" ntfs-inner

# ---- ntfs-paths ---------------------------------------------------------
IMG=$WORK/ntfs-paths.img
truncate -s 16M "$IMG"
mkntfs -F -Q -q -s 512 -c 4096 -L PATHS "$IMG" >/dev/null 2>&1
ntfs_mount "$IMG" streams_interface=windows
LIST=$WORK/paths.tsv
: >"$LIST"
# Everything is written first and deleted at the end: ntfs-3g hands a freed
# record out again at once. Old first: its record is the lowest one freed,
# the one the next mount gives to New.
mkdir "$MNT/Old"
note Old 0 "" "$(stat -c %i "$MNT/Old")" folder
put Old/x.txt 5000 201 orphan
mkdir "$MNT/Dup" "$MNT/Dup2"
note Dup 0 "" "$(stat -c %i "$MNT/Dup")" folder
put Dup/one.txt 6000 202
note Dup 0 "" "$(stat -c %i "$MNT/Dup2")" folder
put Dup2/two.txt 7000 203
sed -i '$s|^Dup2/|Dup/|' "$LIST"
# Three live folders of 99 characters: a path of 1 + 3 * 100 units.
A=$(printf 'a%.0s' $(seq 99)); B=$(printf 'b%.0s' $(seq 99)); C=$(printf 'c%.0s' $(seq 99))
put "Deep/$A/$B/$C/deep.txt" 4500 204 long
LONG=$(printf 'n%.0s' $(seq 251)).txt
put "$LONG" 3000 205
content 6000 206 "$WORK/main"
cp "$WORK/main" "$MNT/s.txt"
note s.txt 6000 "$(sha256sum <"$WORK/main" | cut -d' ' -f1)" "$(stat -c %i "$MNT/s.txt")" file
content 9000 207 "$WORK/one"
cp "$WORK/one" "$MNT/s.txt:one"
note s.txt:one 9000 "$(sha256sum <"$WORK/one" | cut -d' ' -f1)" "$(stat -c %i "$MNT/s.txt")" stream
content 300 208 "$WORK/two"
cp "$WORK/two" "$MNT/s.txt:two"
note s.txt:two 300 "$(sha256sum <"$WORK/two" | cut -d' ' -f1)" "$(stat -c %i "$MNT/s.txt")" stream
put nameless.bin 8000 209 orphan
sync
# Deleting allocates nothing; renaming keeps the record: the second Dup is
# Dup2 under the first one's name.
rm -rf "$MNT/Dup"
mv "$MNT/Dup2" "$MNT/Dup"
rm -rf "$MNT/Dup" "$MNT/Old" "$MNT/Deep/$A/$B/$C/deep.txt" "$MNT/$LONG" "$MNT/s.txt" "$MNT/nameless.bin"
ntfs_unmount
ntfs_mount "$IMG"
mkdir "$MNT/New"
NEW=$(stat -c %i "$MNT/New")
ntfs_unmount
OLD=$(awk -F'\t' '$1=="Old"{print $4}' "$LIST")
[[ $NEW == "$OLD" ]] || die "New took record $NEW, not Old's record $OLD"
# nameless.bin's record loses its $FILE_NAME: the attribute is taken out and
# the record's update sequence written again.
NAMELESS=$(awk -F'\t' '$1=="nameless.bin"{print $4}' "$LIST")
python3 - "$IMG" "$NAMELESS" <<'PY'
import struct, subprocess, sys
img, number = sys.argv[1], int(sys.argv[2])
boot = open(img, "rb").read(512)
sector, cluster = struct.unpack_from("<H", boot, 11)[0], boot[13] * struct.unpack_from("<H", boot, 11)[0]
mft = struct.unpack_from("<q", boot, 0x30)[0] * cluster
size = 1024
at = mft + number * size  # the first MFT run holds the first records on this small volume
with open(img, "r+b") as f:
    f.seek(at)
    rec = bytearray(f.read(size))
    assert rec[:4] == b"FILE"
    usa, count = struct.unpack_from("<HH", rec, 4)
    for i in range(1, count):
        rec[i * 512 - 2:i * 512] = rec[usa + 2 * i:usa + 2 * i + 2]
    cursor = struct.unpack_from("<H", rec, 0x14)[0]
    while True:
        kind, length = struct.unpack_from("<II", rec, cursor)
        if kind == 0xFFFFFFFF:
            break
        if kind == 0x30:
            used = struct.unpack_from("<I", rec, 0x18)[0]
            rec[cursor:used] = rec[cursor + length:used] + bytes(length)
            struct.pack_into("<I", rec, 0x18, used - length)
            continue
        cursor += length
    usn = rec[usa:usa + 2]
    for i in range(1, count):
        rec[usa + 2 * i:usa + 2 * i + 2] = rec[i * 512 - 2:i * 512]
        rec[i * 512 - 2:i * 512] = usn
    f.seek(at)
    f.write(rec)
PY
fls -rpd "$IMG" >"$WORK/paths-fls.txt" || true
grep -q 'OrphanFiles/x.txt' "$WORK/paths-fls.txt" || die "fls does not list x.txt as an orphan"
manifest "$IMG" "$LIST" ntfs-paths

# ---- ntfs-quickfmt ------------------------------------------------------
IMG=$WORK/ntfs-quickfmt.img
truncate -s 16M "$IMG"
mkntfs -F -Q -q -s 512 -c 4096 -L BEFORE "$IMG" >/dev/null 2>&1
ntfs_mount "$IMG"
LIST=$WORK/quick.tsv
: >"$LIST"
mkdir "$MNT/Keep"
note Keep 0 "" "$(stat -c %i "$MNT/Keep")" folder
for i in $(seq 1 120); do
    put "Keep/f$i.bin" $((1200 + i * 17)) $((300 + i)) formatted
done
ntfs_unmount
mkntfs -F -Q -q -s 512 -c 4096 -L AFTER "$IMG" >/dev/null 2>&1
manifest "$IMG" "$LIST" ntfs-quickfmt
