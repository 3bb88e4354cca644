#!/usr/bin/env python3
"""Builds the FAT volumes of tests/fixtures/fatreal-*.img.zst: volumes written by
mkfs.fat and mtools the way real systems leave them, with the few cases no tool
writes (a cleared high word, a stale long name, a folder still marked live
inside a deleted one, a lying type label) made by editing single entries.

Each image gets a manifest (fatreal-NAME.manifest.json) that names every case:
the item's expected row name and folder, its first cluster, its size, the
sha256 of the bytes written, and what recovery must say of it.

Usage: python3 tools/make-fat-real-fixtures.py [OUT_DIR]   (default tests/fixtures)
Needs mkfs.fat, mtools and zstd; with faketime installed (as make-fixtures.sh
installs it) the clock is frozen and the images come out the same every run.
"""
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "tests", "fixtures")
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC", LC_ALL="C.UTF-8", MTOOLSRC="/dev/null")
FAKETIME = shutil.which("faketime")


def run(*cmd):
    if FAKETIME and cmd[0] != "zstd":
        cmd = (FAKETIME, "2024-05-01 12:00:00") + cmd
    subprocess.run(cmd, check=True, env=ENV, stdout=subprocess.DEVNULL)


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Volume:
    def __init__(self, path, kib, bits, extra=()):
        self.path = path
        self.work = tempfile.mkdtemp()
        run("mkfs.fat", "-C", "-F", str(bits), "-i", "5A1F1C00", "-n", "REALFAT", *extra, path, str(kib))
        self.cases = []

    def put(self, name, data):
        src = os.path.join(self.work, "src")
        with open(src, "wb") as f:
            f.write(data)
        run("mcopy", "-o", "-i", self.path, src, "::/" + name)
        return data

    def mkdir(self, name):
        run("mmd", "-i", self.path, "::/" + name)

    def delete(self, name):
        run("mdel", "-i", self.path, "::/" + name)

    def deltree(self, name):
        run("mdeltree", "-i", self.path, "::/" + name)

    def move(self, a, b):
        run("mmove", "-i", self.path, "::/" + a, "::/" + b)

    # ---- raw access
    def raw(self):
        with open(self.path, "rb") as f:
            return bytearray(f.read())

    def save(self, data):
        with open(self.path, "wb") as f:
            f.write(data)

    def geometry(self, d):
        bps, spc, res, nfats, rootents, tot16, spf16 = struct.unpack_from("<HBHBHHxH", d, 11)
        spf = spf16 or struct.unpack_from("<I", d, 0x24)[0]
        root_sectors = (rootents * 32 + bps - 1) // bps
        first_data = res + nfats * spf + root_sectors
        return dict(bps=bps, spc=spc, res=res, nfats=nfats, spf=spf, root=(res + nfats * spf) * bps,
                    root_bytes=rootents * 32, first_data=first_data,
                    root_cluster=struct.unpack_from("<I", d, 0x2C)[0] if spf16 == 0 else 0)

    def cluster_offset(self, d, c):
        g = self.geometry(d)
        return (g["first_data"] + (c - 2) * g["spc"]) * g["bps"]

    def find_entry(self, d, raw11, start=0, end=None):
        """Byte offset of the 32-byte entry whose name is raw11 (bytes 1..10
        compared when raw11 starts with 0xE5) between start and end."""
        end = end or len(d)
        for at in range(start, end - 31, 32):
            e = d[at:at + 11]
            if e == raw11 or (raw11[0] == 0xE5 and e[0] == 0xE5 and e[1:] == raw11[1:]):
                if d[at + 11] != 0x0F:
                    return at
        raise SystemExit(f"{self.path}: entry {raw11!r} not found")

    @staticmethod
    def first_cluster(d, at):
        return struct.unpack_from("<H", d, at + 26)[0] | (struct.unpack_from("<H", d, at + 20)[0] << 16)

    def case(self, **kw):
        self.cases.append(kw)

    def finish(self, name, volume):
        out_img = os.path.join(OUT, name + ".img.zst")
        d = self.raw()
        subprocess.run(["zstd", "-q", "-19", "-f", self.path, "-o", out_img], check=True)
        manifest = {"image": name + ".img.zst", "image_sha256": sha(bytes(d)), "volume": volume,
                    "made_by": "tools/make-fat-real-fixtures.py", "cases": self.cases}
        with open(os.path.join(OUT, name + ".manifest.json"), "w") as f:
            json.dump(manifest, f, indent=1, ensure_ascii=False)
            f.write("\n")
        shutil.rmtree(self.work)


def short11(name):
    base, _, ext = name.partition(".")
    return (base.ljust(8) + ext.ljust(3)).encode("cp850")


def deleted11(name):
    return b"\xE5" + short11(name)[1:]


def fat12(tmp):
    """A floppy whose type label lies, plus the wipe cases: a file that ends on
    a cluster boundary with another deleted file right after it, and a folder
    of two clusters whose files have their data after it."""
    rng = random.Random(12)
    v = Volume(os.path.join(tmp, "fat12.img"), 1440, 12)
    data = v.put("DATA.BIN", rng.randbytes(3000))
    exact = v.put("Exact fit file.bin", rng.randbytes(1024))
    after = v.put("AFTER.BIN", rng.randbytes(700))
    v.mkdir("Old Photos")
    # Empty files first, so the folder's two clusters lie side by side; then
    # their data.
    names = [f"PIC{i:02d}.JPG" for i in range(20)]
    for n in names:
        v.put("Old Photos/" + n, b"")
    photos = {n: v.put("Old Photos/" + n, rng.randbytes(400 + 37 * i)) for i, n in enumerate(names)}
    v.put("LIVE.TXT", b"still here\n" * 50)
    for n in ("DATA.BIN", "Exact fit file.bin", "AFTER.BIN"):
        v.delete(n)
    v.deltree("Old Photos")
    d = v.raw()
    g = v.geometry(d)
    root = (g["root"], g["root"] + g["root_bytes"])
    at = v.find_entry(d, deleted11("DATA.BIN"), *root)
    v.case(kind="recover", name="$ATA.BIN", folder="", size=3000, first_cluster=v.first_cluster(d, at), sha256=sha(data))
    at = v.find_entry(d, deleted11("EXACTF~1.BIN"), *root)
    v.case(kind="wipe-exact", name="Exact fit file.bin", folder="", size=1024, first_cluster=v.first_cluster(d, at),
           sha256=sha(exact))
    at = v.find_entry(d, deleted11("AFTER.BIN"), *root)
    v.case(kind="recover", name="$FTER.BIN", folder="", size=700, first_cluster=v.first_cluster(d, at), sha256=sha(after))
    at = v.find_entry(d, deleted11("OLDPHO~1"), *root)
    folder = v.first_cluster(d, at)
    v.case(kind="wipe-folder", name="Old Photos", folder="", size=0, first_cluster=folder, sha256="")
    for n, content in photos.items():
        v.case(kind="child", name="$" + n[1:], folder="Old Photos", size=len(content), first_cluster=0, sha256=sha(content))
    # The label says FAT16; the cluster count says FAT12.
    d[0x36:0x3E] = b"FAT16   "
    v.save(d)
    v.finish("fatreal-fat12", {"type": "FAT12", "label_at_0x36": "FAT16", "cluster_bytes": 512})


def fat16(tmp):
    rng = random.Random(16)
    v = Volume(os.path.join(tmp, "fat16.img"), 8192, 16, ("-s", "1"))
    # mtools takes the first free cluster, so everything is written before
    # anything is deleted, but for the two cases that need a cluster taken again.
    # A fragmented file whose gap held a file deleted as well: P.BIN, G.BIN,
    # P.BIN deleted, A.BIN over P's cluster and after G (both deleted later).
    v.put("P.BIN", rng.randbytes(512))
    g_bytes = v.put("G.BIN", rng.randbytes(1024))
    v.delete("P.BIN")
    a_bytes = v.put("A.BIN", rng.randbytes(1536))
    # A deep-scan entry whose first cluster a live file took: DS.TXT (two
    # clusters) moves into SUB; later SUB is deleted and NEW.TXT takes
    # DS.TXT's first cluster while SUB's cluster stays free.
    ds = v.put("DS.TXT", rng.randbytes(900))
    v.mkdir("SUB")
    v.move("DS.TXT", "SUB/DS.TXT")
    d = v.raw()
    g = v.geometry(d)
    root = (g["root"], g["root"] + g["root_bytes"])
    sub = v.first_cluster(d, v.find_entry(d, short11("SUB"), *root))
    # A stale long name: later Budget's short entry is made NOTES.TXT's.
    notes = v.put("NOTES.TXT", b"0123456789ABCDEF")
    v.put("Budget 2025 final.xlsx", rng.randbytes(2000))
    # Lower-case flags and code-page names.
    frag = v.put("frag1.dat", rng.randbytes(300))
    ete = v.put("ÉTÉ.TXT", b"summer\n" * 20)
    kob = v.put("KØB.TXT", b"buy\n" * 40)
    # Long names past 117 characters, a folder and a file in it.
    long_folder = ("A folder with a rather long name that runs on well past the one hundred and seventeen "
                   "characters of nine long name pieces, yes")
    long_file = ("A file whose name is two hundred characters long " * 5)[:196] + ".txt"
    v.mkdir(long_folder)
    # The empty file first: the folder grows into the cluster right after its first.
    v.put(long_folder + "/" + long_file, b"")
    long_bytes = v.put(long_folder + "/" + long_file, rng.randbytes(777))
    # Two deleted folders that both show as $00MEDIA, each with its own IMG_0001.JPG.
    v.mkdir("DCIM")
    media = {}
    for folder in ("100MEDIA", "200MEDIA"):
        v.mkdir("DCIM/" + folder)
        media[folder] = v.put("DCIM/" + folder + "/IMG_0001.JPG", rng.randbytes(1500))
    # A folder of 40 files in three side-by-side clusters.
    v.mkdir("MANY")
    many = [f"F{i:02d}.TXT" for i in range(40)]
    for n in many:
        v.put("MANY/" + n, b"")
    many_bytes = {n: v.put("MANY/" + n, rng.randbytes(100 + i)) for i, n in enumerate(many)}
    # Windows marks only the top folder of a deleted tree: TOP deleted, INNER
    # and KEEP.TXT in it still look live. LIVEFREE looks live, but all its
    # clusters are free.
    v.mkdir("TOP")
    v.mkdir("TOP/INNER")
    keep = v.put("TOP/INNER/KEEP.TXT", rng.randbytes(333))
    v.mkdir("LIVEFREE")
    inside = v.put("LIVEFREE/INSIDE.TXT", rng.randbytes(444))

    v.deltree("SUB")
    v.put("NEW.TXT", b"new live file\n" * 30)
    d = v.raw()
    notes_entry = bytes(d[v.find_entry(d, short11("NOTES.TXT"), *root):][:32])
    notes_entry = b"\xE5" + notes_entry[1:]
    for n in ("A.BIN", "G.BIN", "NOTES.TXT", "Budget 2025 final.xlsx", "frag1.dat", "ÉTÉ.TXT", "KØB.TXT"):
        v.delete(n)
    for n in (long_folder, "DCIM/100MEDIA", "DCIM/200MEDIA", "MANY", "TOP", "LIVEFREE"):
        v.deltree(n)

    d = v.raw()
    sub_off = v.cluster_offset(d, sub)
    ds_at = v.find_entry(d, deleted11("DS.TXT"), sub_off, sub_off + 512)
    v.case(kind="overwritten", name="$S.TXT", folder=None, size=900, first_cluster=v.first_cluster(d, ds_at), sha256=sha(ds))
    at = v.find_entry(d, deleted11("A.BIN"), *root)
    v.case(kind="guessed", name="$.BIN", folder="", size=1536, first_cluster=v.first_cluster(d, at), sha256=sha(a_bytes),
           first_cluster_sha256=sha(a_bytes[:512]))
    at = v.find_entry(d, deleted11("G.BIN"), *root)
    v.case(kind="recover", name="$.BIN", folder="", size=1024, first_cluster=v.first_cluster(d, at), sha256=sha(g_bytes))
    budget_at = v.find_entry(d, deleted11("BUDGET~1.XLS"), *root)
    d[budget_at:budget_at + 32] = notes_entry
    v.case(kind="stale-long-name", name="$OTES.TXT", folder="", size=16, first_cluster=v.first_cluster(d, budget_at),
           sha256=sha(notes), not_named="Budget 2025 final.xlsx")
    at = v.find_entry(d, deleted11("FRAG1.DAT"), *root)
    assert d[at + 12] == 0x18, "mtools no longer writes the lower-case flags"
    v.case(kind="recover", name="$rag1.dat", folder="", size=300, first_cluster=v.first_cluster(d, at), sha256=sha(frag))
    at = v.find_entry(d, b"\xE5" + "TÉ     TXT".encode("cp850"), *root)
    v.case(kind="recover", name="$TÉ.TXT", folder="", size=len(ete), first_cluster=v.first_cluster(d, at), sha256=sha(ete))
    at = v.find_entry(d, b"\xE5" + "ØB     TXT".encode("cp850"), *root)
    v.case(kind="recover", name="$ØB.TXT", folder="", size=len(kob), first_cluster=v.first_cluster(d, at),
           sha256=sha(kob), codepage="850", name_437="$¥B.TXT")
    v.case(kind="folder", name=long_folder, folder="", size=0, first_cluster=0, sha256="")
    v.case(kind="recover", name=long_file, folder=long_folder, size=777, first_cluster=0, sha256=sha(long_bytes))
    for folder, content in media.items():
        v.case(kind="media", name="IMG_0001.JPG", folder="DCIM\\$00MEDIA", size=1500, first_cluster=0,
               sha256=sha(content), media=folder)
    for n, content in many_bytes.items():
        v.case(kind="recover", name="$" + n[1:], folder="$ANY", size=len(content), first_cluster=0, sha256=sha(content))
    # Windows' way of deleting a tree: only the top entry carries 0xE5.
    top_at = v.find_entry(d, deleted11("TOP"), *root)
    top_off = v.cluster_offset(d, v.first_cluster(d, top_at))
    inner_at = v.find_entry(d, deleted11("INNER"), top_off, top_off + 512)
    d[inner_at] = ord("I")
    inner_off = v.cluster_offset(d, v.first_cluster(d, inner_at))
    keep_at = v.find_entry(d, deleted11("KEEP.TXT"), inner_off, inner_off + 512)
    d[keep_at] = ord("K")
    v.case(kind="recover", name="KEEP.TXT", folder="$OP\\INNER", size=333, first_cluster=v.first_cluster(d, keep_at),
           sha256=sha(keep))
    lf_at = v.find_entry(d, deleted11("LIVEFREE"), *root)
    d[lf_at] = ord("L")
    lf_off = v.cluster_offset(d, v.first_cluster(d, lf_at))
    in_at = v.find_entry(d, deleted11("INSIDE.TXT"), lf_off, lf_off + 512)
    d[in_at] = ord("I")
    v.case(kind="folder", name="LIVEFREE", folder="", size=0, first_cluster=v.first_cluster(d, lf_at), sha256="")
    v.case(kind="recover", name="INSIDE.TXT", folder="LIVEFREE", size=444, first_cluster=v.first_cluster(d, in_at),
           sha256=sha(inside))
    v.save(d)
    v.finish("fatreal-fat16", {"type": "FAT16", "cluster_bytes": 512})


def fat32(tmp):
    """Deleted files whose first cluster lost its high word: HIGH.BIN's low
    word points at LOW1.BIN's free cluster, HIGH2.BIN's at a live file's."""
    rng = random.Random(32)
    v = Volume(os.path.join(tmp, "fat32.img"), 40 * 1024, 32, ("-s", "1"))
    low = v.put("LOW1.BIN", rng.randbytes(512))
    v.put("KEEP.BIN", rng.randbytes(512))
    d = v.raw()
    g = v.geometry(d)
    root_off = v.cluster_offset(d, g["root_cluster"])
    keep_cluster = v.first_cluster(d, v.find_entry(d, short11("KEEP.BIN"), root_off, root_off + 512))
    low_cluster = v.first_cluster(d, v.find_entry(d, short11("LOW1.BIN"), root_off, root_off + 512))
    assert keep_cluster == low_cluster + 1
    big_clusters = 0x10000 + low_cluster - (keep_cluster + 1)
    v.put("BIG.BIN", bytes(big_clusters * 512))
    high = v.put("HIGH.BIN", rng.randbytes(512))
    high2 = v.put("HIGH2.BIN", rng.randbytes(512))
    v.delete("LOW1.BIN")
    v.delete("HIGH.BIN")
    v.delete("HIGH2.BIN")
    d = v.raw()
    at = v.find_entry(d, deleted11("HIGH.BIN"), root_off, root_off + 512)
    assert v.first_cluster(d, at) == 0x10000 + low_cluster, hex(v.first_cluster(d, at))
    d[at + 20:at + 22] = b"\0\0"
    v.case(kind="high-word-free", name="$IGH.BIN", folder="", size=512, first_cluster=low_cluster, sha256=sha(high),
           low_word_sha256=sha(low))
    at2 = v.find_entry(d, deleted11("HIGH2.BIN"), root_off, root_off + 512)
    assert v.first_cluster(d, at2) == 0x10000 + keep_cluster
    d[at2 + 20:at2 + 22] = b"\0\0"
    v.case(kind="high-word-in-use", name="$IGH2.BIN", folder="", size=512, first_cluster=keep_cluster, sha256=sha(high2))
    v.case(kind="recover", name="$OW1.BIN", folder="", size=512, first_cluster=low_cluster, sha256=sha(low))
    v.save(d)
    v.finish("fatreal-fat32", {"type": "FAT32", "cluster_bytes": 512})


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        fat12(tmp)
        fat16(tmp)
        fat32(tmp)


if __name__ == "__main__":
    main()
