#!/usr/bin/env bash
# Makes the fuzz targets' seed inputs in fuzz/seeds: small real volumes with
# deleted files (mkfs.fat with mtools; mkntfs with an ntfs-3g mount, which needs
# root and FUSE), and the boot sectors, records, run lists and directory
# entries cut out of them. The seeds are stored zstd-compressed; fuzz/run.sh
# unpacks them.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds
work=$(mktemp -d)
trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"/{fat_volume,ntfs_volume,fat_boot,ntfs_boot,ntfs_record,ntfs_runlist,fat_direntry,lznt1}

export MTOOLS_SKIP_CHECK=1
# FAT12 and FAT16 volumes of 200 KiB and 4 MiB: files, a folder, long names,
# some of them deleted.
for spec in "fat12 200 12 1" "fat16 4200 16 1"; do
  set -- $spec
  img="$work/$1.img"
  mkfs.fat -C -F "$3" -s "$4" -n SEED -i 1234ABCD "$img" "$2" >/dev/null
  printf 'hello, world\n' > "$work/a.txt"
  head -c 5000 /dev/zero | tr '\0' 'x' > "$work/b.bin"
  printf 'kept\n' > "$work/keep.txt"
  mmd -i "$img" ::/Folder ::/Folder/Sub
  mcopy -i "$img" "$work/a.txt" "::/A long file name.txt"
  mcopy -i "$img" "$work/b.bin" ::/Folder/B.BIN
  mcopy -i "$img" "$work/a.txt" "::/Folder/Sub/deep name.txt"
  mcopy -i "$img" "$work/keep.txt" ::/KEEP.TXT
  mdel -i "$img" "::/A long file name.txt"
  mdeltree -i "$img" ::/Folder
  cp "$img" "$out/fat_volume/$1.img"
  head -c 512 "$img" > "$out/fat_boot/$1.bin"
done
# The root folder of the FAT16 seed, entries with long names in it.
root=$(python3 -c "import struct,sys; b=open(sys.argv[1],'rb').read(512); print(struct.unpack_from('<H',b,14)[0]+b[16]*struct.unpack_from('<H',b,22)[0])" "$work/fat16.img")
dd if="$work/fat16.img" of="$out/fat_direntry/root.bin" bs=512 skip="$root" count=2 status=none

if [ "$(id -u)" -eq 0 ] && command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null; then
  img="$work/ntfs.img"
  truncate -s 2M "$img"
  mkntfs -F -q -c 1024 -s 512 -L SEED "$img" >/dev/null 2>&1
  mkdir -p "$work/mnt"
  ntfs-3g "$img" "$work/mnt"
  mkdir -p "$work/mnt/docs/sub"
  printf 'small resident\n' > "$work/mnt/docs/small.txt"
  head -c 20000 /dev/zero | tr '\0' 'y' > "$work/mnt/docs/sub/large.bin"
  printf 'kept\n' > "$work/mnt/keep.txt"
  sync
  rm -rf "$work/mnt/docs"
  umount "$work/mnt"
  cp "$img" "$out/ntfs_volume/ntfs.img"
  head -c 512 "$img" > "$out/ntfs_boot/ntfs.bin"
  # Records 0 ($MFT) and 16 onwards: the MFT starts where the boot sector says.
  mft=$(python3 -c "import struct,sys; b=open(sys.argv[1],'rb').read(512); print(struct.unpack_from('<Q',b,0x30)[0]*b[0x0D]*struct.unpack_from('<H',b,0x0B)[0])" "$img")
  for r in 0 16 17 18; do
    dd if="$img" of="$out/ntfs_record/record$r.bin" bs=1024 skip=$((mft / 1024 + r)) count=1 status=none
  done
fi
printf '\x21\x10\x00\x31\x08\x40\x02\x11\x05\x03\x00' > "$out/ntfs_runlist/runs.bin"
cp tests/fixtures/lznt1-unit.bin "$out/lznt1/unit.bin"

# exFAT: a 1 MiB volume (exfatprogs, filled through exfat-fuse on a loop
# device), its boot region and its root folder.
if [ "$(id -u)" -eq 0 ] && command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null; then
  mkdir -p "$out"/{exfat_volume,exfat_boot,exfat_entryset} "$work/xmnt"
  img="$work/exfat.img"
  truncate -s 1M "$img"
  mkfs.exfat -b 4K -c 1024 -L SEED "$img" >/dev/null
  loop=$(losetup -f --show "$img")
  mount.exfat-fuse "$loop" "$work/xmnt" >/dev/null 2>&1
  mkdir -p "$work/xmnt/Folder/Sub"
  printf 'hello, world\n' > "$work/xmnt/A long file name.txt"
  head -c 5000 /dev/zero | tr '\0' 'x' > "$work/xmnt/Folder/b.bin"
  printf 'deep\n' > "$work/xmnt/Folder/Sub/deep name.txt"
  printf 'kept\n' > "$work/xmnt/keep.txt"
  sync
  rm -rf "$work/xmnt/Folder" "$work/xmnt/A long file name.txt"
  sync
  umount "$work/xmnt"
  losetup -d "$loop"
  cp "$img" "$out/exfat_volume/exfat.img"
  head -c 6144 "$img" > "$out/exfat_boot/exfat.bin"
  root=$(python3 -c "import struct,sys; b=open(sys.argv[1],'rb').read(512); h,c,r=struct.unpack_from('<III',b,88); print(h*512+(r-2)*(512<<b[109]))" "$img")
  dd if="$img" of="$out/exfat_entryset/root.bin" bs=1 skip="$root" count=1024 status=none
fi

find "$out" -type f ! -name '*.zst' -exec zstd -q -19 --rm {} \;
du -sh "$out"
