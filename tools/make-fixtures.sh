#!/usr/bin/env bash
# Builds the small volume images under tests/fixtures/ that the test suites
# read: real FAT12/16/32 and NTFS file systems, made with the ordinary Linux
# tools (mkfs.fat + mtools, mkntfs + ntfs-3g over FUSE), with files that are
# then deleted.  Each image is stored zstd-compressed next to a JSON manifest
# that lists every live and deleted item, its content hash and where The
# Sleuth Kit sees it.  The script cross-checks every deleted item against
# `fls -r -d -p` and `icat` and fails if they disagree with what it wrote.
#
# Usage (as root, FUSE needed for the NTFS image):
#     sudo bash tools/make-fixtures.sh            # all images
#     sudo bash tools/make-fixtures.sh fat12 ntfs # only some
# Environment:
#     OUT=DIR        where to write (default: tests/fixtures of this repository)
#     KEEP_WORK=1    keep the temporary work folder (raw images, sources, logs)
#
# Contents are made by seeded generators and the clock is frozen with
# libfaketime, so the FAT images come out byte-identical from run to run; the
# NTFS image usually does too.
set -euo pipefail

export TZ=UTC LC_ALL=C.UTF-8 LANG=C.UTF-8
export MTOOLS_SKIP_CHECK=1

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=${OUT:-$REPO/tests/fixtures}
ALL_IMAGES=(fat12 fat16 fat32 fat16-4k ntfs sample)

die() { echo "make-fixtures: $*" >&2; exit 1; }
say() { echo "== $*" >&2; }

[[ $(id -u) -eq 0 ]] || die "run as root (sudo bash tools/make-fixtures.sh): apt-get and the FUSE mount need it"

# ---------------------------------------------------------------- packages
need_pkgs=()
command -v mkfs.fat  >/dev/null || need_pkgs+=(dosfstools)
command -v mcopy     >/dev/null || need_pkgs+=(mtools)
command -v mkntfs    >/dev/null || need_pkgs+=(ntfs-3g)
command -v ntfs-3g   >/dev/null || need_pkgs+=(ntfs-3g)
command -v zstd      >/dev/null || need_pkgs+=(zstd)
command -v fls       >/dev/null || need_pkgs+=(sleuthkit)
command -v python3   >/dev/null || need_pkgs+=(python3)
command -v faketime  >/dev/null || need_pkgs+=(faketime)
command -v mountpoint >/dev/null || need_pkgs+=(util-linux)
if ((${#need_pkgs[@]})); then
    say "installing ${need_pkgs[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need_pkgs[@]}" >/dev/null
fi
LIBFAKETIME=$(dpkg -L libfaketime 2>/dev/null | grep -m1 '/libfaketime\.so\.1$' || true)
[[ -n $LIBFAKETIME && -f $LIBFAKETIME ]] || die "libfaketime.so.1 not found (package libfaketime)"

# ---------------------------------------------------------------- work area
WORK=$(mktemp -d /tmp/salvik-fixtures.XXXXXX)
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
        echo "make-fixtures: work folder kept: $WORK" >&2
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
mkdir -p "$OUT" "$MNT"
: >"$WORK/mtoolsrc"
export MTOOLSRC=$WORK/mtoolsrc
FX=$WORK/fx.py

# ---------------------------------------------------------------- python helper
cat >"$FX" <<'PYEOF'
"""Helper of make-fixtures.sh: seeded contents, Sleuth Kit snapshots, manifests."""
import hashlib, io, json, os, random, re, struct, subprocess, sys, zipfile, zlib

# ---------- deterministic contents
WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima "
         "mike november oscar papa quebec romeo sierra tango uniform victor whiskey "
         "xray yankee zulu disk sector cluster volume record entry folder file "
         "table chain run index bitmap journal backup restore deleted recover "
         "report invoice holiday photo budget summary draft final meeting notes").split()

def gen_text(rng, size):
    out = bytearray()
    n = 0
    while len(out) < size:
        n += 1
        out += (f"{n:05d} " + " ".join(rng.choice(WORDS) for _ in range(rng.randint(5, 12))) + "\n").encode()
    return bytes(out[:size])

def gen_csv(rng, size):
    out = bytearray(b"id,date,account,amount,memo\n")
    n = 0
    while len(out) < size:
        n += 1
        out += (f"{n},2024-{rng.randint(1,12):02d}-{rng.randint(1,28):02d},"
                f"{rng.randint(1000,9999)},{rng.randint(-50000,50000)/100:.2f},"
                f"{rng.choice(WORDS)} {rng.choice(WORDS)}\n").encode()
    return bytes(out[:size])

def gen_random(rng, size):
    return rng.randbytes(size)

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

def gen_png(rng, size):
    # A real, decodable PNG (8-bit RGB).  Pixels come from a small palette so
    # that deflate squeezes it about 4:1; `size` is the raw pixel budget.
    w = 64
    h = max(1, size // (w * 3))
    pal = [bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256))) for _ in range(4)]
    raw = bytearray()
    for _ in range(h):
        raw += b"\x00" + b"".join(rng.choice(pal) for _ in range(w))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))

def gen_jpg(rng, size):
    # JPEG/JFIF marker structure (SOI, APP0, COM, DQT, SOF0, DHT, SOS, entropy
    # data with 0xFF stuffing, EOI).  Good for signature and structure parsers,
    # not meant to decode to a picture.
    seg = lambda m, body: b"\xff" + bytes((m,)) + struct.pack(">H", len(body) + 2) + body
    head = (b"\xff\xd8" + seg(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
            + seg(0xFE, b"salvik test fixture")
            + seg(0xDB, b"\x00" + bytes(range(1, 65)))
            + seg(0xC0, struct.pack(">BHHB", 8, 480, 640, 1) + b"\x01\x11\x00")
            + seg(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
            + seg(0xDA, b"\x01\x01\x00\x00\x3f\x00"))
    body = bytearray()
    target = max(0, size - len(head) - 2)
    while len(body) < target:
        b = rng.randrange(256)
        body += b"\xff\x00" if b == 0xFF else bytes((b,))
    return head + bytes(body[:target]).rstrip(b"\xff") + b"\xff\xd9"

def gen_docx(rng, size):
    # An Office Open XML container (zip) with fixed member timestamps.
    text = gen_text(rng, size).decode()
    paras = "".join(f"<w:p><w:r><w:t>{line}</w:t></w:r></w:p>" for line in text.splitlines())
    members = [
        ("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
         '</Types>'),
        ("_rels/.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
         '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
         '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
         '</Relationships>'),
        ("word/document.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
         '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
         + paras + '</w:body></w:document>'),
    ]
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in members:
            zi = zipfile.ZipInfo(name, date_time=(2024, 3, 1, 12, 0, 0))
            zi.compress_type = zipfile.ZIP_DEFLATED
            zi.create_system = 3
            zi.external_attr = 0o644 << 16
            z.writestr(zi, data)
    return buf.getvalue()

def gen_pdf(rng, size):
    lines = gen_text(rng, size).decode().splitlines()
    content = "BT /F1 9 Tf 40 800 Td 11 TL\n" + "".join(f"({l}) '\n" for l in lines) + "ET\n"
    objs = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        f"<< /Length {len(content)} >>\nstream\n{content}endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offs = []
    for i, o in enumerate(objs, 1):
        offs.append(len(out))
        out += f"{i} 0 obj\n{o}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objs)+1}\n0000000000 65535 f \n".encode()
    out += "".join(f"{o:010d} 00000 n \n" for o in offs).encode()
    out += f"trailer\n<< /Size {len(objs)+1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)

GENERATORS = {"text": gen_text, "csv": gen_csv, "random": gen_random, "png": gen_png,
              "jpg": gen_jpg, "docx": gen_docx, "pdf": gen_pdf}

def make_content(kind, seed, size):
    return GENERATORS[kind](random.Random(f"{kind}:{seed}"), int(size))

def cmd_gen(kind, seed, size, out):
    with open(out, "wb") as f:
        f.write(make_content(kind, seed, size))

def cmd_frag(kind, chunk, count, seed_a, seed_b, src_a, src_b, dst_a, dst_b):
    """Writes two files by appending alternately in small synced chunks, which
    makes the file system interleave their clusters."""
    chunk, count = int(chunk), int(count)
    a = make_content(kind, seed_a, chunk * count)
    b = make_content(kind, seed_b, chunk * count)
    for p, d in ((src_a, a), (src_b, b)):
        with open(p, "wb") as f:
            f.write(d)
    for i in range(count):
        for dst, d in ((dst_a, a), (dst_b, b)):
            with open(dst, "ab") as f:
                f.write(d[i * chunk:(i + 1) * chunk])
                f.flush()
                os.fsync(f.fileno())

def cmd_set_compressed(path):
    cur = struct.unpack("<I", os.getxattr(path, "system.ntfs_attrib"))[0]
    os.setxattr(path, "system.ntfs_attrib", struct.pack("<I", cur | 0x800))

# ---------- The Sleuth Kit
FLS_RE = re.compile(r"^(?P<type>\S/\S)\s+(?P<deleted>\*\s+)?(?P<inode>\d[\d-]*)(?P<realloc>\(realloc\))?:\t(?P<path>.*)$")

def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout

def fls(img, *flags):
    out = []
    for line in run("fls", "-r", "-p", *flags, img).decode("utf-8", "surrogateescape").splitlines():
        m = FLS_RE.match(line)
        if m:
            d = m.groupdict()
            d["addr"] = int(d["inode"].split("-")[0])
            d["deleted"] = bool(d["deleted"])
            d["realloc"] = bool(d["realloc"])
            out.append(d)
    return out

def istat(img, addr):
    return run("istat", img, str(addr)).decode("utf-8", "surrogateescape")

def icat_sha(img, addr):
    try:
        return hashlib.sha256(run("icat", img, str(addr))).hexdigest()
    except subprocess.CalledProcessError:   # e.g. compressed data that was overwritten
        return None

def fsstat(img):
    res = {}
    for line in run("fsstat", img).decode("utf-8", "surrogateescape").splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            res.setdefault(k.strip(), v.strip())
    return res

# ---------- boot sectors
class Fat:
    def __init__(self, img):
        self.img = img
        with open(img, "rb") as f:
            bs = f.read(512)
            self.bps, self.spc, self.reserved, self.nfats, self.root_entries, tot16 = struct.unpack_from("<HBHBHH", bs, 11)
            fatsz16, = struct.unpack_from("<H", bs, 22)
            tot32, fatsz32 = struct.unpack_from("<II", bs, 32)
            self.total = tot16 or tot32
            self.fatsz = fatsz16 or fatsz32
            root_secs = (self.root_entries * 32 + self.bps - 1) // self.bps
            self.data_start = self.reserved + self.nfats * self.fatsz + root_secs
            self.clusters = (self.total - self.data_start) // self.spc
            self.kind = 12 if self.clusters < 4085 else 16 if self.clusters < 65525 else 32
            off = 67 if self.kind == 32 else 39
            self.volume_id, = struct.unpack_from("<I", bs, off)
            self.label = bs[off + 4:off + 15].decode("latin-1").rstrip()
            f.seek(self.reserved * self.bps)
            self.fat = f.read(self.fatsz * self.bps)

    def entry(self, c):
        if self.kind == 12:
            v, = struct.unpack_from("<H", self.fat, c + c // 2)
            return v >> 4 if c & 1 else v & 0xFFF
        if self.kind == 16:
            return struct.unpack_from("<H", self.fat, 2 * c)[0]
        return struct.unpack_from("<I", self.fat, 4 * c)[0] & 0x0FFFFFFF

    def cluster_of(self, sector):
        return (sector - self.data_start) // self.spc + 2

    def read_sectors(self, sectors):
        with open(self.img, "rb") as f:
            out = bytearray()
            for s in sectors:
                f.seek(s * self.bps)
                out += f.read(self.bps)
            return bytes(out)

def fs_family(img):
    with open(img, "rb") as f:
        return "ntfs" if f.read(11)[3:] == b"NTFS    " else "fat"

def runs_of(nums):
    runs = []
    for n in nums:
        if runs and runs[-1][0] + runs[-1][1] == n:
            runs[-1][1] += 1
        else:
            runs.append([n, 1])
    return runs

# ---------- item log written by the shell side
def read_log(log):
    items, order, expects, notes = {}, [], {}, {}
    with open(log, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            op, path = parts[0], parts[1]
            if op in ("dir", "file"):
                if path in items and not items[path]["deleted"]:
                    raise SystemExit(f"duplicate live path in log: {path}")
                items[path] = {"path": path, "is_dir": op == "dir", "deleted": False,
                               "src": parts[2] if op == "file" else None}
                if path not in order:
                    order.append(path)
            elif op == "del":
                items[path]["deleted"] = True
            elif op == "deltree":
                for p, it in items.items():
                    if p == path or p.startswith(path + "\\"):
                        it["deleted"] = True
            elif op == "expect":
                expects.setdefault(path, {})[parts[2]] = json.loads(parts[3])
            elif op == "note":
                notes[path] = parts[2]
            else:
                raise SystemExit(f"bad log line: {line!r}")
    return items, order, expects, notes

def tsk_path(path):
    return path.replace("\\", "/")

def tsk_norm(name):
    """TSK prints each non-ASCII byte of a FAT 8.3 name as '^'; code page 850
    has one byte per character, so compare with such characters masked."""
    return "".join("^" if ord(c) > 127 else c for c in name)

def find_live(live, path):
    e = live.get(tsk_path(path))
    if e is None:
        cands = [v for k, v in live.items() if tsk_norm(k) == tsk_norm(tsk_path(path))]
        e = cands[0] if len(cands) == 1 else None
    return e

def file_sha(p):
    with open(p, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()

def parse_fat_istat(text):
    name = re.search(r"^Name: (.*)$", text, re.M)
    secs = []
    if "\nSectors:\n" in text:
        for tok in text.split("\nSectors:\n", 1)[1].split():
            if tok.isdigit() and int(tok) > 0:   # istat pads the last line with 0s
                secs.append(int(tok))
    return (name.group(1) if name else None), secs

def parse_ntfs_data(text):
    """Unnamed $DATA attribute of an istat report: resident?, compressed?, clusters."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("Type: $DATA (128-") and "Name: N/A" in line:
            clusters = []
            for l in lines[i + 1:]:
                if not l.strip() or l.startswith("Type:"):
                    break
                clusters += [int(t) for t in l.split()]
            return {"resident": " Resident" in line, "compressed": "Compressed" in line,
                    "sparse": "Sparse" in line, "clusters": clusters}
    return None

def cmd_snapshot(log, img):
    """Records, for each live item not yet recorded, where TSK finds it and
    which sectors/clusters it occupies (needed later for deleted items)."""
    snap_path = log + ".snap.json"
    snap = json.load(open(snap_path)) if os.path.exists(snap_path) else {}
    items, order, _, _ = read_log(log)
    todo = [p for p in order if not items[p]["deleted"] and p not in snap]
    if not todo:
        return
    fam = fs_family(img)
    live = {e["path"]: e for e in fls(img, "-u")}
    for p in todo:
        it = items[p]
        e = find_live(live, p)
        if e is None:
            raise SystemExit(f"snapshot: fls does not list live item {p!r}")
        rec = {"tsk_inode": e["addr"], "tsk_inode_full": e["inode"]}
        text = istat(img, e["addr"])
        if fam == "fat":
            name, secs = parse_fat_istat(text)
            rec["short_name"] = name
            rec["sectors"] = secs
        else:
            d = parse_ntfs_data(text)
            if d:
                rec.update(d)
        if not it["is_dir"]:
            sha = icat_sha(img, e["addr"])
            if sha != file_sha(it["src"]):
                raise SystemExit(f"snapshot: icat content of live {p!r} differs from what was written")
        snap[p] = rec
    json.dump(snap, open(snap_path, "w"), indent=0)

def cmd_finalize(log, img, name, manifest):
    cmd_snapshot(log, img)  # live items added last
    snap = json.load(open(log + ".snap.json"))
    items, order, expects, notes = read_log(log)
    fam = fs_family(img)
    st = fsstat(img)
    fat = Fat(img) if fam == "fat" else None
    deleted_entries = fls(img, "-d")
    live_entries = {e["path"]: e for e in fls(img, "-u")}
    by_addr = {}
    for e in deleted_entries:
        by_addr.setdefault(e["addr"], []).append(e)
    matched = set()
    problems = []
    used = {}
    out_items = []

    if fam == "fat":
        vol = {"fs_type": f"FAT{fat.kind}", "size_bytes": os.path.getsize(img),
               "sector_size": fat.bps, "cluster_size": fat.bps * fat.spc,
               "sectors_per_cluster": fat.spc, "total_sectors": fat.total,
               "cluster_count": fat.clusters, "data_start_sector": fat.data_start,
               "fat_count": fat.nfats, "volume_id": f"{fat.volume_id:08X}", "label": fat.label}
        if st.get("File System Type") != vol["fs_type"]:
            problems.append(f"fsstat says {st.get('File System Type')}, boot sector says {vol['fs_type']}")
    else:
        with open(img, "rb") as f:
            bs = f.read(512)
        bps, spc = struct.unpack_from("<HB", bs, 11)
        tot, mft_lcn, mftm_lcn = struct.unpack_from("<QQQ", bs, 40)
        rec_raw = struct.unpack_from("<b", bs, 64)[0]
        rec_size = 1 << -rec_raw if rec_raw < 0 else rec_raw * bps * spc
        serial, = struct.unpack_from("<Q", bs, 72)
        vol = {"fs_type": "NTFS", "size_bytes": os.path.getsize(img), "sector_size": bps,
               "cluster_size": bps * spc, "sectors_per_cluster": spc, "total_sectors": tot,
               "mft_cluster": mft_lcn, "mft_mirror_cluster": mftm_lcn, "mft_record_size": rec_size,
               "volume_serial": f"{serial:016X}", "label": st.get("Volume Name", "")}

    for p in order:
        it = items[p]
        rec = snap.get(p)
        if rec is None:
            problems.append(f"{p}: never snapshotted")
            continue
        parent, _, leaf = p.rpartition("\\")
        o = {"path": p, "name": leaf, "parent": parent, "is_dir": it["is_dir"], "deleted": it["deleted"]}
        if it["is_dir"]:
            o["size"], o["sha256"] = 0, None
            data = None
        else:
            data = open(it["src"], "rb").read()
            o["size"], o["sha256"] = len(data), hashlib.sha256(data).hexdigest()
        addr = rec["tsk_inode"]
        o["tsk_inode"] = addr
        if fam == "ntfs":
            o["mft_record"] = addr
        # -- where TSK lists it now
        if it["deleted"]:
            cands = [e for e in by_addr.get(addr, []) if tsk_norm(e["path"].rsplit("/", 1)[-1]) == tsk_norm(leaf)]
            if fam == "fat" and not cands:
                # long name lost: TSK falls back to the short name with '_' first.
                sn_now, _ = parse_fat_istat(istat(img, addr))
                cands = [e for e in by_addr.get(addr, []) if e["path"].rsplit("/", 1)[-1] == sn_now]
            if cands:
                e = cands[0]
                matched.add((e["addr"], e["path"]))
                o["tsk_listed"], o["tsk_path"] = True, e["path"]
            else:
                o["tsk_listed"], o["tsk_path"] = False, None
                problems.append(f"{p}: deleted item not listed by fls -r -d -p at inode {addr}")
        else:
            e = find_live(live_entries, p)
            o["tsk_listed"] = e is not None and e["addr"] == addr
            o["tsk_path"] = e["path"] if e else None
            if not o["tsk_listed"]:
                problems.append(f"{p}: live item not listed by fls at inode {addr}")
        # -- layout and intactness
        if fam == "fat":
            secs = rec["sectors"]
            o["short_name"] = rec["short_name"]
            if it["deleted"]:
                o["tsk_short_name"] = parse_fat_istat(istat(img, addr))[0]
            clus = []
            for s in secs:
                c = fat.cluster_of(s)
                if not clus or clus[-1] != c:
                    clus.append(c)
            if secs and secs[0] < fat.data_start:   # never for items we make; be safe
                clus = []
            o["first_cluster"] = clus[0] if clus else 0
            o["clusters"] = runs_of(clus)
            o["fragmented"] = len(o["clusters"]) > 1
            if it["is_dir"]:
                if it["deleted"]:
                    free = all(fat.entry(c) == 0 for c in clus)
                    dot = bool(secs) and fat.read_sectors(secs[:1])[:11] == b".          "
                    o["data_intact"] = free and dot
                else:
                    o["data_intact"] = True
            else:
                on_disk = fat.read_sectors(secs)[:len(data)]
                o["data_intact"] = on_disk == data
                if it["deleted"] and o["data_intact"]:
                    o["data_intact"] = all(fat.entry(c) == 0 for c in clus)
                o["icat_matches"] = icat_sha(img, addr) == o["sha256"]
                if not it["deleted"] and not o["icat_matches"]:
                    problems.append(f"{p}: icat of live file differs")
        else:
            if not it["is_dir"]:
                o["resident"] = rec.get("resident", True)
                o["compressed"] = rec.get("compressed", False)
                phys = [c for c in rec.get("clusters", []) if c]
                o["runs"] = runs_of(phys) if not o["resident"] else []
                o["fragmented"] = len(o["runs"]) > 1
                o["icat_matches"] = icat_sha(img, addr) == o["sha256"]
                o["data_intact"] = o["icat_matches"] and (not it["deleted"] or o["tsk_listed"])
                if not it["deleted"] and not o["icat_matches"]:
                    problems.append(f"{p}: icat of live file differs")
            else:
                o["data_intact"] = o["tsk_listed"]
        if fam == "fat":
            used[p] = {c for r in o["clusters"] for c in range(r[0], r[0] + r[1])}
        else:
            used[p] = {c for r in o.get("runs", []) for c in range(r[0], r[0] + r[1])}
        if p in notes:
            o["note"] = notes[p]
        out_items.append(o)

    # which later item took over an earlier item's clusters
    for i, o in enumerate(out_items):
        later = [q["path"] for q in out_items[i + 1:] if used[o["path"]] & used[q["path"]]]
        if later:
            o["overwritten_by"] = later
            for q in out_items[i + 1:]:
                if q["path"] in later:
                    q.setdefault("overwrites", []).append(o["path"])
                    q["overwrites_deleted"] = q.get("overwrites_deleted", False) or o["deleted"]
    for o in out_items:
        if o["deleted"] and not o["is_dir"] and not o["data_intact"] and not o.get("overwritten_by"):
            problems.append(f"{o['path']}: data not intact, yet no later item took its clusters")
        for k, v in expects.get(o["path"], {}).items():
            if o.get(k) != v:
                problems.append(f"{o['path']}: expected {k}={v!r}, got {o.get(k)!r}")

    others = sorted(e["path"] for e in deleted_entries
                    if (e["addr"], e["path"]) not in matched
                    and not re.fullmatch(r"\$OrphanFiles(/OrphanFile-\d+)?", e["path"]))
    with open(img, "rb") as f:
        img_sha = hashlib.sha256(f.read()).hexdigest()
    man = {
        "name": name,
        "image": f"{name}.img",
        "compressed_image": f"{name}.img.zst",
        "image_size": os.path.getsize(img),
        "image_sha256": img_sha,
        "made_by": "tools/make-fixtures.sh",
        "volume": vol,
        "tsk_check": {
            "command": f"fls -r -d -p {name}.img",
            "deleted_items": sum(1 for o in out_items if o["deleted"]),
            "deleted_items_listed": sum(1 for o in out_items if o["deleted"] and o["tsk_listed"]),
            "other_deleted_entries": others,
        },
        "items": out_items,
    }
    with open(manifest, "w", encoding="utf-8") as f:
        json.dump(man, f, ensure_ascii=False, indent=1)
        f.write("\n")
    # summary
    print(f"  {name}: {vol['fs_type']} {vol['size_bytes']} bytes, sector {vol['sector_size']}, "
          f"cluster {vol['cluster_size']}; {len(out_items)} items, "
          f"{man['tsk_check']['deleted_items_listed']}/{man['tsk_check']['deleted_items']} deleted listed by fls",
          file=sys.stderr)
    for o in out_items:
        if o["deleted"]:
            print(f"    deleted {'dir ' if o['is_dir'] else 'file'} {o['path']!s:45} inode {o['tsk_inode']:>6} "
                  f"intact={o['data_intact']!s:5} tsk={o['tsk_path']}", file=sys.stderr)
    if others:
        print(f"    other deleted fls entries: {others}", file=sys.stderr)
    if problems:
        for pr in problems:
            print(f"  PROBLEM {name}: {pr}", file=sys.stderr)
        raise SystemExit(1)

if __name__ == "__main__":
    cmd, *args = sys.argv[1:]
    {"gen": cmd_gen, "frag": cmd_frag, "set-compressed": cmd_set_compressed,
     "snapshot": cmd_snapshot, "finalize": cmd_finalize}[cmd](*args)
PYEOF

fx() { python3 "$FX" "$@"; }

# ---------------------------------------------------------------- frozen clock
# Every step runs with the clock frozen at $CLOCK; `tick` moves it 2 minutes on.
CLOCK=$(date -u -d '2024-03-01 09:00:00' +%s)
tick() { CLOCK=$((CLOCK + 120)); }
ft() { FAKETIME="$(date -u -d "@$CLOCK" '+%Y-%m-%d %H:%M:%S')" LD_PRELOAD=$LIBFAKETIME "$@"; }

# ---------------------------------------------------------------- per-image state
NAME='' IMG='' LOG='' SRC='' NSRC=0 S=''
begin_image() {
    NAME=$1
    IMG=$WORK/$NAME.img
    LOG=$WORK/$NAME.log
    SRC=$WORK/src-$NAME
    NSRC=0
    rm -f "$IMG" "$LOG" "$LOG.snap.json"
    mkdir -p "$SRC"
    : >"$LOG"
    CLOCK=$(date -u -d "${2:-2024-03-01 09:00:00}" +%s)
    say "building $NAME"
}
logl() { local IFS=$'\t'; printf '%s\n' "$*" >>"$LOG"; }
expect() { logl expect "$1" "$2" "$3"; }   # PATH KEY JSON-VALUE, checked at the end
note() { logl note "$1" "$2"; }
# next source file name, in $S (no subshell: the counter must persist)
newsrc() { NSRC=$((NSRC + 1)); S=$SRC/$NSRC; }

check_mkfs() {  # runs mkfs.*, fails on warnings (e.g. too few clusters for the FAT type)
    local log=$WORK/$NAME.mkfs.log
    if ! "$@" >"$log" 2>&1 || grep -qi warning "$log"; then
        cat "$log" >&2
        die "$NAME: ${1##*/} failed or warned"
    fi
}

# ---------------------------------------------------------------- FAT via mtools
mpath() { local p=${1//\\//}; echo "::/$p"; }
fat_new() {  # KIB FATBITS VOLID LABEL [extra mkfs.fat options]
    local kib=$1 bits=$2 volid=$3 label=$4
    shift 4
    check_mkfs ft mkfs.fat -C -F "$bits" -i "$volid" -n "$label" "$@" "$IMG" "$kib"
}
fat_dir() { ft mmd -i "$IMG" "$(mpath "$1")"; logl dir "$1"; tick; }
fat_file() {  # PATH KIND SEED SIZE
    newsrc
    fx gen "$2" "$3" "$4" "$S"
    ft mcopy -i "$IMG" "$S" "$(mpath "$1")"
    logl file "$1" "$S"
    tick
}
fat_del() { fx snapshot "$LOG" "$IMG"; ft mdel -i "$IMG" "$(mpath "$1")"; logl del "$1"; tick; }
fat_deltree() { fx snapshot "$LOG" "$IMG"; ft mdeltree -i "$IMG" "$(mpath "$1")"; logl deltree "$1"; tick; }
fat_check() {
    fsck.fat -n "$IMG" >"$WORK/$NAME.fsck.log" 2>&1 || { cat "$WORK/$NAME.fsck.log" >&2; die "$NAME: fsck.fat found errors"; }
    mdir -/ -i "$IMG" ::/ >"$WORK/$NAME.mdir.txt" 2>&1 || die "$NAME: mdir failed"
}

# ---------------------------------------------------------------- NTFS via ntfs-3g
ntfs_mount() {
    mountpoint -q "$MNT" && die "$MNT already mounted"
    ft ntfs-3g -o no_detach,compression,big_writes "$IMG" "$MNT" >>"$WORK/$NAME.ntfs-3g.log" 2>&1 &
    NTFS_PID=$!
    for _ in $(seq 100); do
        mountpoint -q "$MNT" && return 0
        kill -0 "$NTFS_PID" 2>/dev/null || break
        sleep 0.1
    done
    cat "$WORK/$NAME.ntfs-3g.log" >&2
    die "ntfs-3g mount of $IMG failed"
}
ntfs_umount() {
    sync
    umount "$MNT"
    wait "$NTFS_PID" || die "ntfs-3g exited with an error"
    NTFS_PID=
    tick
}
npath() { echo "$MNT/${1//\\//}"; }
ntfs_dir() { mkdir "$(npath "$1")"; logl dir "$1"; }
ntfs_file() {  # PATH KIND SEED SIZE
    newsrc
    fx gen "$2" "$3" "$4" "$S"
    cp "$S" "$(npath "$1")"
    logl file "$1" "$S"
}
ntfs_frag() {  # PATH_A PATH_B KIND CHUNK COUNT SEED_A SEED_B
    local sa sb
    newsrc; sa=$S
    newsrc; sb=$S
    fx frag "$3" "$4" "$5" "$6" "$7" "$sa" "$sb" "$(npath "$1")" "$(npath "$2")"
    logl file "$1" "$sa"
    logl file "$2" "$sb"
}
ntfs_rm() { rm "$(npath "$1")"; logl del "$1"; }
ntfs_rmtree() { rm -r "$(npath "$1")"; logl deltree "$1"; }
ntfs_check() { ntfsfix -n "$IMG" >"$WORK/$NAME.ntfsfix.log" 2>&1 || { cat "$WORK/$NAME.ntfsfix.log" >&2; die "$NAME: ntfsfix -n reports a problem"; }; }

# ---------------------------------------------------------------- output
finish_image() {
    fx finalize "$LOG" "$IMG" "$NAME" "$OUT/$NAME.manifest.json"
    zstd -q -19 -T2 -f "$IMG" -o "$OUT/$NAME.img.zst"
}

# ================================================================ the images

build_fat12() {  # 1.44 MB floppy, 512-byte clusters
    begin_image fat12 '1999-12-31 22:00:00'
    fat_new 1440 12 1A2B3C4D FLOPPY1440
    fat_file 'README.TXT' text 1201 700
    fat_file 'Scratch Pad.txt' text 1202 1536          # deleted, then partly overwritten
    fat_file 'SPACER.BIN' random 1203 512
    fat_dir 'Docs'
    fat_file 'Docs\Letter to Grandma.txt' text 1204 3000
    fat_file 'Docs\Grüße.txt' text 1205 900
    fat_file 'Docs\TODO.TXT' text 1206 200
    fat_file '日本語.txt' text 1207 1500
    fat_file 'Long Mixed Case Name.TxT' text 1208 2000
    fat_file 'Big Picture.png' png 1209 90000           # many clusters
    fat_file 'EMPTY.DAT' text 1210 0
    fat_file 'keep-empty.txt' text 1211 0
    fat_dir 'Games'
    fat_file 'Games\SAVE1.DAT' random 1212 1100
    fat_file 'Games\Level Data.bin' random 1213 5000
    fat_dir 'Games\Maps'
    fat_file 'Games\Maps\map1.txt' text 1214 2500
    fat_file 'photo.jpg' jpg 1215 12000
    fat_dir 'Later'
    # deletions
    fat_del 'Docs\Grüße.txt'
    fat_del '日本語.txt'
    fat_del 'Long Mixed Case Name.TxT'
    fat_del 'Big Picture.png'
    fat_del 'EMPTY.DAT'
    fat_del 'photo.jpg'
    fat_deltree 'Games'
    fat_del 'Scratch Pad.txt'
    # a new file takes the first free clusters: those of 'Scratch Pad.txt'.  It
    # goes to a folder without deleted entries, so that no deleted entry is reused.
    fat_file 'Later\NEW.TXT' text 1216 700
    note 'Scratch Pad.txt' 'first clusters reused by Later\NEW.TXT, written after the delete'
    expect 'Scratch Pad.txt' data_intact false
    for p in 'Docs\Grüße.txt' '日本語.txt' 'Long Mixed Case Name.TxT' 'Big Picture.png' 'photo.jpg' \
             'Games\SAVE1.DAT' 'Games\Level Data.bin' 'Games\Maps\map1.txt'; do
        expect "$p" data_intact true
        expect "$p" fragmented false
    done
    fat_check
    finish_image
}

build_fat16() {  # 16 MiB, 2 KiB clusters
    begin_image fat16 '2024-03-01 09:00:00'
    fat_new 16384 16 16161616 SALVIK16 -s 4
    fat_file 'readme.txt' text 1601 1200
    fat_file 'Hole A.bin' random 1602 2048               # deleted early, leaves a 1-cluster gap
    fat_file 'Wall.bin' random 1603 2048
    fat_dir 'Projects'
    fat_dir 'Projects\Alpha'
    fat_dir 'Projects\Alpha\Specs'
    fat_file 'Projects\Alpha\Specs\Design Notes v2.txt' text 1604 7000
    fat_file 'Projects\Alpha\Specs\requirements.pdf' pdf 1605 9000
    fat_dir 'Projects\Alpha\src'
    fat_file 'Projects\Alpha\src\main.c' text 1606 4000
    fat_dir 'Projects\Beta'
    fat_file 'Projects\Beta\plan.docx' docx 1607 20000
    fat_dir 'Archive'
    fat_dir 'Archive\2019'
    fat_file 'Archive\2019\taxes.csv' csv 1608 15000
    fat_file 'Archive\2019\scan0001.jpg' jpg 1609 30000
    fat_dir 'Archive\2019\Receipts'
    fat_file 'Archive\2019\Receipts\receipt-01.png' png 1610 6000
    fat_file 'Archive\old notes.txt' text 1611 1000
    fat_file 'Grüße aus Köln.txt' text 1612 2500
    fat_file 'Ελληνικά.txt' text 1613 800
    fat_file 'Budget 2024.csv' csv 1614 60000            # many clusters
    fat_file 'empty file.txt' text 1615 0
    fat_file 'photo-of-cat.jpg' jpg 1616 25000
    # make a fragmented file: delete the filler and write a file larger than the gap
    fat_del 'Hole A.bin'
    fat_file 'Split Across Gap.txt' text 1617 9000
    note 'Hole A.bin' 'clusters reused by "Split Across Gap.txt"'
    note 'Split Across Gap.txt' 'written into the gap left by "Hole A.bin", then continues after the last file: two runs'
    expect 'Hole A.bin' data_intact false
    expect 'Split Across Gap.txt' fragmented true
    # deletions
    fat_del 'Projects\Alpha\Specs\Design Notes v2.txt'
    fat_del 'Grüße aus Köln.txt'
    fat_del 'Ελληνικά.txt'
    fat_del 'Budget 2024.csv'
    fat_del 'empty file.txt'
    fat_del 'Split Across Gap.txt'
    fat_deltree 'Archive'
    for p in 'Projects\Alpha\Specs\Design Notes v2.txt' 'Budget 2024.csv' 'Split Across Gap.txt' \
             'Archive\2019\taxes.csv' 'Archive\2019\scan0001.jpg' 'Archive\2019\Receipts\receipt-01.png'; do
        expect "$p" data_intact true
    done
    expect 'Archive' data_intact true
    fat_check
    finish_image
}

build_fat32() {  # 40 MiB, 512-byte clusters (enough clusters for FAT32)
    begin_image fat32 '2024-04-15 14:30:00'
    fat_new 40960 32 32323232 SALVIK32 -s 1
    fat_file 'README.md' text 3201 1500
    fat_dir 'Music'
    fat_file 'Music\playlist.m3u' text 3202 600
    fat_file 'Music\Track 01 - Intro.mp3' random 3203 30000
    fat_dir 'Pictures'
    fat_dir 'Pictures\2023'
    fat_dir 'Pictures\2023\Summer Trip'
    fat_file 'Pictures\2023\Summer Trip\IMG_0001.JPG' jpg 3204 40000
    fat_file 'Pictures\2023\Summer Trip\IMG_0002.JPG' jpg 3205 35000
    fat_file 'Pictures\2023\Summer Trip\panorama.png' png 3206 60000
    fat_file 'Pictures\avatar.png' png 3207 3000
    fat_dir 'Work'
    fat_file 'Work\Quarterly Report.docx' docx 3208 40000
    fat_file 'Work\contract.pdf' pdf 3209 12000
    fat_file 'Work\données.csv' csv 3210 25000
    note 'Work\données.csv' 'fits 8.3 in code page 850, so mtools stores no long name: DONNéES.CSV with the lower-case flags'
    fat_file 'Work\Übersicht.txt' text 3211 1800
    fat_file 'Работа.txt' text 3212 1300
    fat_file 'a-very-long-file-name-that-needs-several-lfn-entries-2024.txt' text 3213 4000
    fat_file 'zero.bin' random 3214 0
    fat_file 'large-log.txt' text 3215 200000
    fat_dir 'Temp'
    fat_dir 'Temp\cache'
    fat_file 'Temp\cache\blob1.bin' random 3216 8000
    fat_file 'Temp\cache\blob2.bin' random 3217 3000
    fat_file 'Temp\session.txt' text 3218 500
    # deletions
    fat_del 'Music\Track 01 - Intro.mp3'
    fat_del 'Pictures\2023\Summer Trip\IMG_0002.JPG'
    fat_del 'Pictures\2023\Summer Trip\panorama.png'
    fat_del 'Work\Quarterly Report.docx'
    fat_del 'Work\données.csv'
    fat_del 'Работа.txt'
    fat_del 'a-very-long-file-name-that-needs-several-lfn-entries-2024.txt'
    fat_del 'zero.bin'
    fat_del 'large-log.txt'
    fat_deltree 'Temp'
    for p in 'Music\Track 01 - Intro.mp3' 'Pictures\2023\Summer Trip\panorama.png' 'Work\données.csv' \
             'large-log.txt' 'Temp\cache\blob1.bin' 'Temp\session.txt'; do
        expect "$p" data_intact true
    done
    fat_check
    finish_image
}

build_fat16_4k() {  # 4096-byte logical sectors, 4 KiB clusters; FAT16 needs >= 4085 clusters
    begin_image fat16-4k '2024-05-20 08:00:00'
    fat_new 17408 16 4096ABCD SECTOR4K -S 4096 -s 1
    fat_file 'hello.txt' text 4001 300
    fat_dir 'Data'
    fat_file 'Data\table.csv' csv 4002 20000
    fat_file 'Data\image.png' png 4003 9000
    fat_file 'Data\Straße.txt' text 4004 5000
    fat_file 'notes for later.txt' text 4005 9000
    fat_file 'tiny.txt' text 4006 10
    fat_dir 'Old'
    fat_file 'Old\a.txt' text 4007 4096
    fat_file 'Old\b.txt' text 4008 4097
    fat_del 'Data\table.csv'
    fat_del 'Data\Straße.txt'
    fat_del 'tiny.txt'
    fat_deltree 'Old'
    for p in 'Data\table.csv' 'Data\Straße.txt' 'tiny.txt' 'Old\a.txt' 'Old\b.txt'; do
        expect "$p" data_intact true
    done
    fat_check
    finish_image
}

build_sample() {  # tiny volume for the README demo
    begin_image sample '2024-06-01 10:00:00'
    fat_new 4096 16 5A4D91E0 SAMPLE -s 1
    fat_file 'readme.txt' text 9001 400
    fat_file 'holiday-photo.jpg' jpg 9002 48000
    fat_file 'report.docx' docx 9003 30000
    fat_file 'notes.txt' text 9004 2200
    fat_dir 'Photos'
    fat_file 'Photos\beach.png' png 9005 20000
    fat_file 'Photos\sunset.jpg' jpg 9006 26000
    fat_dir 'Old Stuff'
    fat_file 'Old Stuff\letter.pdf' pdf 9007 5000
    fat_file 'Old Stuff\shopping list.txt' text 9008 300
    fat_file 'budget.csv' csv 9009 4000
    fat_del 'holiday-photo.jpg'
    fat_del 'report.docx'
    fat_del 'notes.txt'
    fat_del 'Photos\beach.png'
    fat_deltree 'Old Stuff'
    for p in 'holiday-photo.jpg' 'report.docx' 'notes.txt' 'Photos\beach.png' 'Old Stuff\letter.pdf' \
             'Old Stuff\shopping list.txt'; do
        expect "$p" data_intact true
    done
    fat_check
    finish_image
}

build_ntfs() {  # 16 MiB, 512-byte sectors, 4 KiB clusters, 1 KiB MFT records
    begin_image ntfs '2024-03-01 12:00:00'
    truncate -s 16M "$IMG"
    check_mkfs ft mkntfs -F -Q -s 512 -c 4096 -L SALVIK-NTFS "$IMG"

    ntfs_mount
    # first, while the volume is empty: two files written alternately in 8 KiB
    # steps get interleaved clusters
    ntfs_dir 'Frag'
    ntfs_frag 'Frag\interleaved-a.txt' 'Frag\interleaved-b.txt' text 8192 10 5016 5017
    ntfs_dir 'Scratch'
    ntfs_file 'Scratch\draft.bin' random 5001 24576
    ntfs_file 'readme.txt' text 5002 300                     # resident
    ntfs_file 'Résumé – final.txt' text 5003 450              # resident
    ntfs_file '日本語のメモ.txt' text 5004 520                  # resident
    ntfs_file 'empty.txt' text 5005 0
    ntfs_dir 'Documents'
    ntfs_file 'Documents\Quarterly Report.docx' docx 5006 150000
    ntfs_file 'Documents\letter.txt' text 5007 2500
    ntfs_file 'Documents\A file name that is quite a bit longer than eight point three.txt' text 5008 640
    ntfs_dir 'Media'
    ntfs_file 'Media\clip.bin' random 5009 51200              # 50 KiB non-resident
    ntfs_file 'Media\holiday.jpg' jpg 5010 307200             # 300 KiB non-resident
    ntfs_file 'Media\photo.png' png 5011 12000
    ntfs_dir 'Compressed'
    fx set-compressed "$(npath 'Compressed')"
    ntfs_file 'Compressed\server.log' text 5012 200000
    ntfs_file 'Compressed\data.csv' csv 5013 120000
    ntfs_file 'Compressed\config.ini' text 5014 200           # resident, stays uncompressed
    ntfs_dir 'Compressed\Nested'
    ntfs_file 'Compressed\Nested\trace.txt' text 5015 70000
    ntfs_dir 'Old Project'
    ntfs_file 'Old Project\notes.md' text 5018 380
    ntfs_dir 'Old Project\src'
    ntfs_file 'Old Project\src\main.c' text 5019 10000
    ntfs_file 'Old Project\src\util.h' text 5020 600
    ntfs_dir 'Old Project\assets'
    ntfs_file 'Old Project\assets\logo.png' png 5021 15000
    # created now (MFT record taken while the deleted files' records are still in use),
    # filled after the deletes
    touch "$(npath 'Scratch\after.bin')"
    ntfs_umount

    fx snapshot "$LOG" "$IMG"

    ntfs_mount
    ntfs_rm 'Scratch\draft.bin'
    ntfs_rm 'Résumé – final.txt'
    ntfs_rm '日本語のメモ.txt'
    ntfs_rm 'empty.txt'
    ntfs_rm 'Documents\Quarterly Report.docx'
    ntfs_rm 'Documents\A file name that is quite a bit longer than eight point three.txt'
    ntfs_rm 'Media\clip.bin'
    ntfs_rm 'Media\holiday.jpg'
    ntfs_rm 'Compressed\server.log'
    ntfs_rm 'Compressed\Nested\trace.txt'
    ntfs_rm 'Frag\interleaved-a.txt'
    ntfs_rmtree 'Old Project'
    ntfs_umount

    # new data after the deletes: ntfs-3g puts it into clusters of a deleted file
    ntfs_mount
    newsrc
    fx gen random 5022 16384 "$S"
    cat "$S" >"$(npath 'Scratch\after.bin')"
    logl file 'Scratch\after.bin' "$S"
    ntfs_umount

    note 'Compressed\server.log' 'NTFS-compressed (LZNT1) data'
    note 'Frag\interleaved-a.txt' 'written alternately with interleaved-b.txt in 8 KiB steps: many runs'
    note 'Scratch\after.bin' 'written after the deletes, into clusters freed by a deleted file (see overwrites)'
    # Which deleted file loses its clusters depends on the ntfs-3g allocator, so
    # that is only checked through after.bin; the resident ones are certain.
    expect 'Scratch\after.bin' overwrites_deleted true
    expect 'Frag\interleaved-a.txt' fragmented true
    expect 'Compressed\server.log' compressed true
    expect 'Résumé – final.txt' resident true
    expect 'Media\holiday.jpg' resident false
    for p in 'Résumé – final.txt' '日本語のメモ.txt' 'empty.txt' 'Old Project\notes.md' 'Old Project\src\util.h' \
             'Old Project' 'Old Project\src' 'Old Project\assets'; do
        expect "$p" data_intact true
    done
    ntfs_check
    finish_image
}

# ================================================================ main
targets=("$@")
((${#targets[@]})) || targets=("${ALL_IMAGES[@]}")
for t in "${targets[@]}"; do
    case $t in
        fat12) build_fat12 ;;
        fat16) build_fat16 ;;
        fat32) build_fat32 ;;
        fat16-4k) build_fat16_4k ;;
        ntfs) build_ntfs ;;
        sample) build_sample ;;
        *) die "unknown image '$t' (known: ${ALL_IMAGES[*]})" ;;
    esac
done

python3 "$REPO/tools/make-fat-real-fixtures.py" "$OUT"  # the fatreal-* volumes
OUT="$OUT" bash "$REPO/tools/make-ntfs-real-fixtures.sh"  # the NTFS volumes of real systems' cases
OUT="$OUT" bash "$REPO/tools/make-exfat-fixture.sh"  # the exFAT volume
say "fixtures in $OUT:"
(cd "$OUT" && ls -l -- *.img.zst *.manifest.json) >&2
