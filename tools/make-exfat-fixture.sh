#!/usr/bin/env bash
# Builds tests/fixtures/exfat.img.zst and exfat.manifest.json: a small exFAT
# volume made by mkfs.exfat (exfatprogs) and filled through the exfat-fuse
# driver over a loop device, with files and folders that are then deleted.
#
# What the volume holds: files in the root and three folders deep, a deleted
# folder with children (and a sub-folder), a contiguous file (NoFatChain), a
# fragmented file (written in turns with another file, so it has a FAT chain),
# a deleted file whose clusters a later file took over, long Unicode names up
# to 255 characters, and a file extended by truncate (valid length below its
# length, where the driver keeps it so).
#
# Every deleted item is checked against The Sleuth Kit: `fls -r -d -p` must
# list it and `icat` of its entry must give the bytes written (except where a
# later file took its clusters). The manifest records what was written.
#
# Usage (as root: the loop device and the FUSE mount need it):
#     sudo bash tools/make-exfat-fixture.sh
# Environment: OUT=DIR (default tests/fixtures), KEEP_WORK=1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/exfat-image.sh"
exfat_image make-exfat-fixture exfat.img 8M SALVIKEX fls icat

# The writer: every file's bytes come from a seeded generator; the log of what
# was written (path, size, sha256, deleted) becomes the manifest.
cat >"$WORK/fx.py" <<'PYEOF'
import hashlib, json, os, random, subprocess, sys

MNT, LOG = sys.argv[1], sys.argv[2]
items = {}

def content(seed, size):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(size))

def write(path, size, seed):
    data = content(seed, size)
    with open(os.path.join(MNT, path), "wb") as f:
        f.write(data)
    items[path] = dict(path=path, is_dir=False, deleted=False, size=size,
                       sha256=hashlib.sha256(data).hexdigest())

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

def sync():
    os.sync()

step = sys.argv[3]
if step == "fill":
    write("readme.txt", 700, 1)
    write("notes.txt", 5000, 2)
    mkdir("Docs"); mkdir("Docs/Work"); mkdir("Docs/Work/Deep")
    write("Docs/letter.txt", 1200, 3)
    write("Docs/Work/plan.txt", 9000, 4)
    write("Docs/Work/Deep/deep.bin", 13000, 5)
    write("Docs/Work/Deep/keep.txt", 300, 6)
    mkdir("Old"); mkdir("Old/Sub")
    write("Old/child one.txt", 4100, 7)
    write("Old/Sub/child two.bin", 20000, 8)
    write("contiguous.bin", 40960 + 123, 9)
    # Two files written in turns: each gets every other run of clusters.
    a = content(10, 6 * 8192); b = content(11, 6 * 8192)
    with open(os.path.join(MNT, "fragmented.bin"), "wb") as fa, open(os.path.join(MNT, "partner.bin"), "wb") as fb:
        for i in range(6):
            fa.write(a[i * 8192:(i + 1) * 8192]); fa.flush(); os.fsync(fa.fileno())
            fb.write(b[i * 8192:(i + 1) * 8192]); fb.flush(); os.fsync(fb.fileno())
    items["fragmented.bin"] = dict(path="fragmented.bin", is_dir=False, deleted=False, size=len(a), sha256=hashlib.sha256(a).hexdigest())
    items["partner.bin"] = dict(path="partner.bin", is_dir=False, deleted=False, size=len(b), sha256=hashlib.sha256(b).hexdigest())
    write("Docs/victim.bin", 16384, 12)
    long1 = ("Ünïcødé ñame – 日本語のファイル名 " * 12)[:251] + ".txt"
    long2 = ("x" * 200) + "-Grüße-Ωμέγα-" + ("y" * 38) + ".dat"
    write(long1, 3333, 13)
    write(long2, 777, 14)
    write("Docs/Ελληνικά αρχεία.txt", 2500, 15)
    write("sparse tail.bin", 5000, 16)
    os.truncate(os.path.join(MNT, "sparse tail.bin"), 20000)
    items["sparse tail.bin"]["size"] = 20000
    items["sparse tail.bin"]["sha256"] = hashlib.sha256(content(16, 5000) + bytes(15000)).hexdigest()
    items["sparse tail.bin"]["valid_length_written"] = 5000
    sync()
    # The victim goes first and a later file, in another folder (so that it
    # does not take the victim's entry slots), takes its clusters.
    delete("Docs/victim.bin")
    sync()
    write("newcomer.bin", 16384, 17)
    items["Docs/victim.bin"]["overwritten"] = True
    sync()
    # The other deletes.
    for p in ["Docs/Work/Deep/deep.bin", "Docs/Work/plan.txt", "contiguous.bin", "fragmented.bin",
              long1, long2, "Docs/Ελληνικά αρχεία.txt", "sparse tail.bin"]:
        delete(p)
    delete("Old")
    sync()
    json.dump(items, open(LOG, "w"), ensure_ascii=False, indent=1)
PYEOF

mount_it
python3 "$WORK/fx.py" "$MNT" "$WORK/log.json" fill
unmount_it

fsck.exfat -n "$IMG" >/dev/null || die "fsck.exfat -n is not clean"

# The Sleuth Kit's view, and the manifest.
python3 - "$IMG" "$WORK/log.json" "$OUT/exfat.manifest.json" <<'PYEOF'
import hashlib, json, re, subprocess, sys
img, log, out = sys.argv[1:4]
items = json.load(open(log))
fls = subprocess.run(["fls", "-r", "-d", "-p", img], capture_output=True, check=True).stdout.decode()
rows = {}
for line in fls.splitlines():
    m = re.match(r"^(\S+)\s+\*?\s*(\d+)(?:\(realloc\))?:\t(.*)$", line)
    if m: rows[m.group(3)] = (m.group(1), int(m.group(2)))
listed = 0
for p, it in items.items():
    it["name"] = p.rsplit("/", 1)[-1]
    it["parent"] = p.rsplit("/", 1)[0] if "/" in p else ""
    if not it["deleted"]:
        continue
    if p not in rows and it["parent"] and items[it["parent"]]["deleted"]:
        it["tsk_listed"] = False  # inside a deleted folder: fls does not walk it
        continue
    if p not in rows:
        sys.exit(f"fls -r -d -p does not list deleted {p}")
    listed += 1
    it["tsk_listed"] = True
    it["tsk_path"] = p
    it["tsk_inode"] = rows[p][1]
    if not it["is_dir"]:
        data = subprocess.run(["icat", img, str(rows[p][1])], capture_output=True).stdout
        it["icat_matches"] = hashlib.sha256(data).hexdigest() == it["sha256"]
        it["data_intact"] = not it.get("overwritten", False)
        if it["data_intact"] != it["icat_matches"]:
            sys.exit(f"icat and the writer disagree on {p}")
raw = open(img, "rb").read()
manifest = {
    "name": "exfat", "image": "exfat.img", "compressed_image": "exfat.img.zst",
    "image_size": len(raw), "image_sha256": hashlib.sha256(raw).hexdigest(),
    "made_by": "tools/make-exfat-fixture.sh",
    "volume": {"fs_type": "exFAT", "size_bytes": len(raw), "sector_size": 512, "cluster_size": 4096,
               "label": "SALVIKEX"},
    "tsk_check": {"command": "fls -r -d -p exfat.img", "deleted_items": sum(1 for i in items.values() if i["deleted"]),
                  "deleted_items_listed": listed},
    "items": list(items.values()),
}
json.dump(manifest, open(out, "w"), ensure_ascii=False, indent=1)
PYEOF

zstd -q -19 -f "$IMG" -o "$OUT/exfat.img.zst"
echo "wrote $OUT/exfat.img.zst and exfat.manifest.json" >&2
