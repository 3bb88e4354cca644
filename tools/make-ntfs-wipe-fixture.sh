#!/usr/bin/env bash
# Builds an NTFS volume with mkntfs and ntfs-3g for the wipe's and the
# folder recovery's cases, as tests/fixtures/ntfs-wipe.img.zst with
# ntfs-wipe.manifest.json:
#   Keep/                 a live folder of 40 files with long names (its index
#                         lies in INDX blocks of $INDEX_ALLOCATION)
#   Keep/zz-wiped-victim-name.bin
#                         deleted; the last name of the folder, so its index
#                         entry's bytes stay in the block's slack
#   Gone/inner.txt        in a deleted folder, with the named streams alpha
#                         (non-resident) and beta (resident)
#   streamy.dat           deleted, with the named streams keepme and wipeme
# The manifest lists every item with its path, size, SHA-256 and MFT record.
#
# Usage (as root: the FUSE mount needs it):
#     sudo bash tools/make-ntfs-wipe-fixture.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ntfs-image.sh"
ntfs_fixture make-ntfs-wipe-fixture

LIST=$WORK/list.tsv
: >"$LIST"
put() {  # PATH SIZE SEED [RECORD-OF]: bytes written at PATH and noted
    content "$2" "$3" "$WORK/src"
    cp "$WORK/src" "$MNT/$1"
    sync
    printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$(sha256sum <"$WORK/src" | cut -d' ' -f1)" \
        "$(stat -c %i "$MNT/${4:-$1}")" >>"$LIST"
}

IMG=$WORK/ntfs-wipe.img
truncate -s 16M "$IMG"
mkntfs -F -Q -q -s 512 -c 4096 -L WIPE "$IMG" >/dev/null 2>&1
ntfs_mount "$IMG" streams_interface=windows

mkdir "$MNT/Keep" "$MNT/Gone"
for i in $(seq -w 1 40); do
    put "Keep/keep-$i-a-name-long-enough-to-fill-index-blocks.bin" 700 "$((300 + 10#$i))"
done
put Keep/zz-wiped-victim-name.bin 20000 401
put Gone/inner.txt 5000 402
put Gone/inner.txt:alpha 9000 403 Gone/inner.txt
put Gone/inner.txt:beta 200 404 Gone/inner.txt
put streamy.dat 6000 405
put streamy.dat:keepme 12000 406 streamy.dat
put streamy.dat:wipeme 10000 407 streamy.dat
rm -f "$MNT/Keep/zz-wiped-victim-name.bin" "$MNT/streamy.dat"
rm -rf "$MNT/Gone"
ntfs_unmount

python3 - "$LIST" >"$OUT/ntfs-wipe.manifest.json" <<'PY'
import json, sys
items = []
for line in open(sys.argv[1], encoding="utf-8"):
    path, size, sha, record = line.rstrip("\n").split("\t")
    items.append({"path": path, "name": path.split("/")[-1], "size": int(size), "sha256": sha,
                  "mft_record": int(record), "deleted": not path.startswith("Keep/keep-")})
json.dump({"volume": {"fs": "NTFS", "cluster": 4096, "made_by": "tools/make-ntfs-wipe-fixture.sh"},
           "items": items}, sys.stdout, indent=1)
print()
PY
zstd -q -19 -f "$IMG" -o "$OUT/ntfs-wipe.img.zst"
echo "ntfs-wipe: $(du -h "$OUT/ntfs-wipe.img.zst" | cut -f1)" >&2
