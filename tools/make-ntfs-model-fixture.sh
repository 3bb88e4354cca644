#!/usr/bin/env bash
# Builds tests/fixtures/ntfs-model.img.zst and its manifest: a volume made
# with mkntfs and written through ntfs-3g for the found-items cases of
# recovery and wipe. It holds a deleted folder tree (Album with two files and
# Inner with one more), and two deleted files beside it (keep.bin, gone.bin).
# Within one mount ntfs-3g hands out neither a freed record nor freed clusters
# again, so every deleted file keeps its record and its clusters. The
# manifest lists each deleted item with its path, size, the SHA-256 of the
# bytes written, its MFT record, its first cluster and whether icat of The
# Sleuth Kit reads the same bytes.
#
# Usage (as root: the FUSE mount needs it):
#     sudo bash tools/make-ntfs-model-fixture.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ntfs-image.sh"
ntfs_fixture make-ntfs-model-fixture icat istat

IMG=$WORK/ntfs-model.img
truncate -s 8M "$IMG"
mkntfs -F -Q -q -s 512 -c 4096 -L MODEL "$IMG" >/dev/null 2>&1
ntfs_mount "$IMG"

: >"$WORK/deleted.tsv"
put() {  # PATH SIZE SEED
    content "$2" "$3" "$WORK/src"
    mkdir -p "$(dirname "$MNT/$1")"
    cp "$WORK/src" "$MNT/$1"
    sync
    printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$(sha256sum <"$WORK/src" | cut -d' ' -f1)" "$(stat -c %i "$MNT/$1")" \
        >>"$WORK/deleted.tsv"
}
put live.bin 20000 1
sed -i '$d' "$WORK/deleted.tsv"  # stays: a live file
put Album/a.txt 9000 2
put Album/b.txt 13000 3
put Album/Inner/c.txt 7000 4
put keep.bin 16384 5
put gone.bin 12288 6
printf 'Album\t0\t\t%s\n' "$(stat -c %i "$MNT/Album")" >>"$WORK/deleted.tsv"
printf 'Album/Inner\t0\t\t%s\n' "$(stat -c %i "$MNT/Album/Inner")" >>"$WORK/deleted.tsv"
rm -rf "$MNT/Album" "$MNT/keep.bin" "$MNT/gone.bin"
ntfs_unmount

python3 - "$IMG" "$WORK/deleted.tsv" >"$OUT/ntfs-model.manifest.json" <<'PY'
import hashlib, json, re, subprocess, sys
img, listing = sys.argv[1], sys.argv[2]
items = []
for line in open(listing, encoding="utf-8"):
    path, size, sha, inode = line.rstrip("\n").split("\t")
    item = {"path": path, "name": path.split("/")[-1], "folder": path == "Album" or path == "Album/Inner",
            "mft_record": int(inode)}
    if not item["folder"]:
        icat = subprocess.run(["icat", img, inode], capture_output=True).stdout
        stat = subprocess.run(["istat", img, inode], capture_output=True, text=True).stdout
        clusters = re.findall(r"^\d+(?: \d+)*\s*$", stat.split("Type: $DATA")[-1], re.M)
        item.update({"size": int(size), "sha256": sha, "icat_agrees": hashlib.sha256(icat).hexdigest() == sha,
                     "first_cluster": int(clusters[0].split()[0]) if clusters else -1})
    items.append(item)
json.dump({"volume": {"fs": "NTFS", "cluster": 4096, "made_by": "tools/make-ntfs-model-fixture.sh"},
           "items": items}, sys.stdout, indent=1)
print()
PY
zstd -q -19 -f "$IMG" -o "$OUT/ntfs-model.img.zst"
echo "ntfs-model: $(du -h "$OUT/ntfs-model.img.zst" | cut -f1)" >&2
