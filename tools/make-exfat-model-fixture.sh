#!/usr/bin/env bash
# Builds tests/fixtures/exfat-model.img.zst and exfat-model.manifest.json: a
# small exFAT volume (mkfs.exfat, filled through exfat-fuse over a loop
# device) with the cases the found-items model must get right:
#   - Two/older.bin, deleted, and Two/B/newer.bin written later over the same
#     clusters, then deleted too (the newer keeps the clusters);
#   - a deleted folder Gone with files and a folder Gone/Deeper inside it;
#   - Docs/victim.bin, deleted, whose clusters the live file Live/keeper.bin took;
#   - lonely.bin and neighbor.bin, two deleted files side by side.
# The volume is unmounted and mounted again between the steps, so that the
# driver hands out the lowest free clusters again (newer.bin lands on
# older.bin's). Every deleted file's first cluster and bytes are checked with
# The Sleuth Kit (fls, istat, icat) and recorded in the manifest.
#
# Usage (as root: the loop device and the FUSE mount need it):
#     sudo bash tools/make-exfat-model-fixture.sh
# Environment: OUT=DIR (default tests/fixtures), KEEP_WORK=1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/exfat-image.sh"
exfat_image make-exfat-model-fixture exfat-model.img 4M SALVIKMD fls istat icat

cat >"$WORK/fx.py" <<'PYEOF'
import hashlib, json, os, random, sys

MNT, LOG, step = sys.argv[1], sys.argv[2], sys.argv[3]
items = json.load(open(LOG)) if os.path.exists(LOG) else {}

def content(seed, size):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(size))

def write(path, size, seed):
    data = content(seed, size)
    with open(os.path.join(MNT, path), "wb") as f:
        f.write(data)
    items[path] = dict(path=path, is_dir=False, deleted=False, size=size, sha256=hashlib.sha256(data).hexdigest())

def mkdir(path):
    os.makedirs(os.path.join(MNT, path))
    items[path] = dict(path=path, is_dir=True, deleted=False, size=0, sha256=None)

def delete(path):
    full = os.path.join(MNT, path)
    if os.path.isdir(full):
        for root, dirs, files in os.walk(full, topdown=False):
            for n in files: os.unlink(os.path.join(root, n))
            for n in dirs: os.rmdir(os.path.join(root, n))
        os.rmdir(full)
        for p in list(items):
            if p == path or p.startswith(path + "/"): items[p]["deleted"] = True
    else:
        os.unlink(full)
        items[path]["deleted"] = True

if step == "fill":
    mkdir("Two"); mkdir("Two/B"); mkdir("Docs"); mkdir("Live")
    mkdir("Gone"); mkdir("Gone/Deeper")
    # victim.bin first: the lowest clusters of the files, then older.bin's.
    write("Docs/victim.bin", 12288, 26)
    write("Two/older.bin", 12288, 27)
    write("Gone/inner one.txt", 5000, 21)
    write("Gone/Deeper/inner two.bin", 9000, 22)
    write("Gone/Deeper/inner three.txt", 300, 23)
    write("lonely.bin", 8192, 24)
    write("neighbor.bin", 8192, 25)
elif step == "take-victim":
    delete("Docs/victim.bin")
elif step == "keeper":
    # A live file in another folder takes the lowest free clusters: victim.bin's.
    write("Live/keeper.bin", 12288, 30)
    items["Docs/victim.bin"]["overwritten"] = True
elif step == "delete-older":
    delete("Two/older.bin")
elif step == "reuse":
    # The lowest free clusters now: older.bin's.
    write("Two/B/newer.bin", 12288, 28)
elif step == "delete-rest":
    delete("Two/B/newer.bin")
    delete("Gone")
    delete("lonely.bin")
    delete("neighbor.bin")
json.dump(items, open(LOG, "w"), ensure_ascii=False, indent=1)
PYEOF

for step in fill take-victim keeper delete-older reuse delete-rest; do
    mount_it; python3 "$WORK/fx.py" "$MNT" "$WORK/log.json" "$step"; unmount_it
    sleep 2.2  # exFAT stamps are 2 s apart in the main field: the later writes are newer
done

fsck.exfat -n "$IMG" >/dev/null || die "fsck.exfat -n is not clean"

python3 - "$IMG" "$WORK/log.json" "$OUT/exfat-model.manifest.json" <<'PYEOF'
import hashlib, json, re, subprocess, sys
img, log, out = sys.argv[1:4]
items = json.load(open(log))
fls = subprocess.run(["fls", "-r", "-d", "-p", img], capture_output=True, check=True).stdout.decode()
rows = {}
for line in fls.splitlines():
    m = re.match(r"^(\S+)\s+\*?\s*(\d+)(?:\(realloc\))?:\t(.*)$", line)
    if m: rows[m.group(3)] = int(m.group(2))
def first_cluster(inode):
    text = subprocess.run(["istat", img, str(inode)], capture_output=True, check=True).stdout.decode()
    tail = text.split("Sectors:")[-1].split()
    return int(tail[0]) if tail else None
for p, it in items.items():
    if not it["deleted"] or p not in rows:
        continue
    it["tsk_inode"] = rows[p]
    if not it["is_dir"]:
        data = subprocess.run(["icat", img, str(rows[p])], capture_output=True).stdout
        it["icat_matches"] = hashlib.sha256(data).hexdigest() == it["sha256"]
        it["first_sector"] = first_cluster(rows[p])
older, newer = items["Two/older.bin"], items["Two/B/newer.bin"]
if older.get("first_sector") is None or older["first_sector"] != newer.get("first_sector"):
    sys.exit("newer.bin did not land on older.bin's clusters")
if not newer["icat_matches"] or older["icat_matches"]:
    sys.exit("icat does not show newer.bin's bytes over older.bin's clusters")
raw = open(img, "rb").read()
manifest = {
    "name": "exfat-model", "image": "exfat-model.img", "compressed_image": "exfat-model.img.zst",
    "image_size": len(raw), "image_sha256": hashlib.sha256(raw).hexdigest(),
    "made_by": "tools/make-exfat-model-fixture.sh",
    "volume": {"fs_type": "exFAT", "size_bytes": len(raw), "sector_size": 512, "cluster_size": 4096,
               "label": "SALVIKMD"},
    "items": list(items.values()),
}
json.dump(manifest, open(out, "w"), ensure_ascii=False, indent=1)
PYEOF

zstd -q -19 -f "$IMG" -o "$OUT/exfat-model.img.zst"
echo "wrote $OUT/exfat-model.img.zst and exfat-model.manifest.json" >&2
