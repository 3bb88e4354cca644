#!/usr/bin/env bash
# Builds tests/fixtures/format-exfat.img.zst and format-exfat.manifest.json: an
# exFAT card (mkfs.exfat, filled through exfat-fuse over a loop device) with a
# camera-like folder tree, formatted again with mkfs.exfat (same cluster size),
# then ONE new file written that lands over an old file's clusters.
#   old tree: DCIM/100CANON/IMG_0001..0004.JPG (JPEG-like, distinct random
#   bytes), DCIM/100CANON/victim.JPG (the lowest clusters of the old files: a
#   root file took them first and was deleted), Videos/Trip/clip.mov (written
#   in turns with Videos/Trip/partner.bin: both fragmented, their chains gone
#   with the old FAT), Videos/Trip/long.mov (contiguous), a long Unicode
#   name in Docs, ROOT.TXT in the old root (whose entries the format rewrites);
#   new file system: NEW.JPG, over victim.JPG's clusters.
# The script checks with istat/icat that NEW.JPG lies on victim.JPG's first
# cluster, and records what fls -r -p lists of the old files (TSK finds them,
# if at all, under $OrphanFiles) and whether icat reads their bytes.
#
# Usage (as root: the loop device and the FUSE mount need it):
#     sudo bash tools/make-format-fixtures.sh
# Environment: OUT=DIR (default tests/fixtures), KEEP_WORK=1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/exfat-image.sh"
exfat_image make-format-fixtures format-exfat.img 8M OLDCARD fls istat icat

cat >"$WORK/fx.py" <<'PYEOF'
import hashlib, json, os, random, sys

MNT, LOG, step = sys.argv[1], sys.argv[2], sys.argv[3]
items = json.load(open(LOG)) if os.path.exists(LOG) else {}
LONG = "Grüße aus Zürich – Ελληνικά – 日本語のファイル名 – " + "ü" * 120 + ".txt"

def content(seed, size, jpeg=False):
    r = random.Random(seed)
    data = bytes(r.getrandbits(8) for _ in range(size))
    if jpeg:
        data = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + data[11:-2] + b"\xff\xd9"
    return data

def record(path, data):
    items[path] = dict(path=path, is_dir=False, size=len(data), sha256=hashlib.sha256(data).hexdigest())

def write(path, size, seed, jpeg=False):
    data = content(seed, size, jpeg)
    with open(os.path.join(MNT, path), "wb") as f:
        f.write(data)
    record(path, data)

def mkdir(path):
    os.makedirs(os.path.join(MNT, path))
    items[path] = dict(path=path, is_dir=True, size=0, sha256=None)

if step == "hold":
    # Takes the lowest clusters, to hand them to victim.JPG later.
    with open(os.path.join(MNT, "hold.tmp"), "wb") as f:
        f.write(bytes(40960))
elif step == "fill":
    mkdir("DCIM"); mkdir("DCIM/100CANON"); mkdir("Videos"); mkdir("Videos/Trip"); mkdir("Docs")
    for i in range(1, 5):
        write("DCIM/100CANON/IMG_%04d.JPG" % i, 14000 + 5321 * i, 100 + i, jpeg=True)
    a = content(200, 6 * 16384)
    b = content(201, 6 * 8192)
    with open(os.path.join(MNT, "Videos/Trip/clip.mov"), "wb") as fa, \
         open(os.path.join(MNT, "Videos/Trip/partner.bin"), "wb") as fb:
        for i in range(6):
            fa.write(a[i * 16384:(i + 1) * 16384]); fa.flush(); os.fsync(fa.fileno())
            fb.write(b[i * 8192:(i + 1) * 8192]); fb.flush(); os.fsync(fb.fileno())
    record("Videos/Trip/clip.mov", a)
    record("Videos/Trip/partner.bin", b)
    write("Videos/Trip/long.mov", 180000, 202)
    write("Docs/" + LONG, 5555, 300)
    write("ROOT.TXT", 3000, 301)
elif step == "free-hold":
    os.unlink(os.path.join(MNT, "hold.tmp"))
elif step == "victim":
    # The lowest free clusters: hold.tmp's.
    write("DCIM/100CANON/victim.JPG", 20000, 400, jpeg=True)
elif step == "new":
    # After the format: the lowest free clusters are victim.JPG's.
    data = content(500, 9000, jpeg=True)
    with open(os.path.join(MNT, "NEW.JPG"), "wb") as f:
        f.write(data)
    items["new"] = dict(path="NEW.JPG", size=len(data), sha256=hashlib.sha256(data).hexdigest())
json.dump(items, open(LOG, "w"), ensure_ascii=False, indent=1)
PYEOF

for step in hold fill free-hold victim; do
    mount_it; python3 "$WORK/fx.py" "$MNT" "$WORK/log.json" "$step"; unmount_it
done
fsck.exfat -n "$IMG" >/dev/null || die "fsck.exfat -n is not clean before the format"
# The old file system's view, for the manifest: each file's first sector.
fls -r -p "$IMG" >"$WORK/fls-old.txt"
python3 - "$IMG" "$WORK/fls-old.txt" "$WORK/old.json" <<'PYEOF'
import json, re, subprocess, sys
img, flsout, out = sys.argv[1:4]
first = {}
for line in open(flsout, encoding="utf-8"):
    m = re.match(r"^r/r\s+(\d+):\t(.*)$", line.rstrip("\n"))
    if not m: continue
    text = subprocess.run(["istat", img, m.group(1)], capture_output=True, check=True).stdout.decode()
    tail = text.split("Sectors:")[-1].split()
    first[m.group(2)] = int(tail[0]) if tail and tail[0].isdigit() else None
json.dump(first, open(out, "w"), ensure_ascii=False)
PYEOF

sleep 2.2
mkfs.exfat -c 4096 -L NEWCARD "$IMG" >/dev/null
mount_it; python3 "$WORK/fx.py" "$MNT" "$WORK/log.json" new; unmount_it
fsck.exfat -n "$IMG" >/dev/null || die "fsck.exfat -n is not clean after the format"

python3 - "$IMG" "$WORK/log.json" "$WORK/old.json" "$OUT/format-exfat.manifest.json" <<'PYEOF'
import hashlib, json, re, subprocess, sys
img, log, oldjson, out = sys.argv[1:5]
items = json.load(open(log))
old_first = json.load(open(oldjson))
new = items.pop("new")
fls = subprocess.run(["fls", "-r", "-p", img], capture_output=True, check=True).stdout.decode("utf-8", "replace")
listed = {}
for line in fls.splitlines():
    m = re.match(r"^(\S+)\s+\*?\s*(\d+)(?:\(realloc\))?:\t(.*)$", line)
    if m: listed[m.group(3)] = int(m.group(2))
def sectors(inode):
    text = subprocess.run(["istat", img, str(inode)], capture_output=True, check=True).stdout.decode()
    tail = text.split("Sectors:")[-1].split()
    return int(tail[0]) if tail and tail[0].isdigit() else None
if "NEW.JPG" not in listed:
    sys.exit("fls does not list NEW.JPG")
new["first_sector"] = sectors(listed["NEW.JPG"])
victim = items["DCIM/100CANON/victim.JPG"]
if old_first.get("DCIM/100CANON/victim.JPG") != new["first_sector"]:
    sys.exit("NEW.JPG did not land on victim.JPG's first cluster (%r, %r)" %
             (old_first.get("DCIM/100CANON/victim.JPG"), new["first_sector"]))
data = subprocess.run(["icat", img, str(listed["NEW.JPG"])], capture_output=True, check=True).stdout
if hashlib.sha256(data).hexdigest() != new["sha256"]:
    sys.exit("icat does not read NEW.JPG's bytes")
raw = open(img, "rb").read()
start = new["first_sector"] * 512
if raw[start:start + 9000] != data:
    sys.exit("NEW.JPG's bytes are not at victim.JPG's first sector")
victim["overwritten_by"] = "NEW.JPG"
# TSK's view after the format: what fls lists under $OrphanFiles, matched to
# the old files by the bytes icat reads, else by name (TSK shortens long names).
orphans = {}
for path, inode in listed.items():
    if path.startswith("$OrphanFiles/"):
        orphans[path] = inode
by_sha = {it["sha256"]: p for p, it in items.items() if not it["is_dir"]}
for p, it in items.items():
    if p in old_first:
        it["old_first_sector"] = old_first[p]
    if not it["is_dir"]:
        it["in_old_root"] = "/" not in p
        it["tsk_orphan_path"] = None
for path, inode in orphans.items():
    data = subprocess.run(["icat", img, str(inode)], capture_output=True).stdout
    p = by_sha.get(hashlib.sha256(data).hexdigest())
    if p is None:
        name = path.rsplit("/", 1)[-1]
        hits = [q for q, it in items.items() if not it["is_dir"] and q.rsplit("/", 1)[-1] == name]
        p = hits[0] if hits else None
    if p is None or items[p]["is_dir"]:
        continue
    items[p]["tsk_orphan_path"] = path
    items[p]["tsk_inode"] = inode
    items[p]["icat_matches"] = hashlib.sha256(data).hexdigest() == items[p]["sha256"]
manifest = {
    "name": "format-exfat", "image": "format-exfat.img", "compressed_image": "format-exfat.img.zst",
    "image_size": len(raw), "image_sha256": hashlib.sha256(raw).hexdigest(),
    "made_by": "tools/make-format-fixtures.sh",
    "volume": {"fs_type": "exFAT", "size_bytes": len(raw), "sector_size": 512, "cluster_size": 4096,
               "label": "NEWCARD", "old_label": "OLDCARD"},
    "tsk_orphans_listed": sorted(orphans),
    "new_file": new,
    "items": list(items.values()),
}
json.dump(manifest, open(out, "w"), ensure_ascii=False, indent=1)
PYEOF

zstd -q -19 -f "$IMG" -o "$OUT/format-exfat.img.zst"
echo "wrote $OUT/format-exfat.img.zst and format-exfat.manifest.json" >&2
