# Sourced by the exFAT fixture scripts: the work folder, a fresh exFAT image
# made by mkfs.exfat, and its mount through exfat-fuse over a loop device,
# undone whatever happens (KEEP_WORK=1, or a failure, keeps the folder).
#
#     exfat_image NAME FILE SIZE LABEL [TOOL ...]
# sets WORK, MNT, IMG (the image, $WORK/FILE), LOOP, OUT (default
# tests/fixtures) and REPO, checks that the script runs as root and that
# the tools are there, and defines die, mount_it and unmount_it.
exfat_image() {
    local name=$1 file=$2 size=$3 label=$4
    shift 4
    export TZ=UTC LC_ALL=C.UTF-8 LANG=C.UTF-8
    REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    OUT=${OUT:-$REPO/tests/fixtures}
    DIE_NAME=$name
    [[ $(id -u) -eq 0 ]] || die "run as root"
    local tool
    for tool in mkfs.exfat mount.exfat-fuse fsck.exfat zstd python3 losetup "$@"; do
        command -v "$tool" >/dev/null || die "$tool missing (bash scripts/install-deps.sh)"
    done
    WORK=$(mktemp -d "/tmp/salvik-$name.XXXXXX")
    MNT=$WORK/mnt
    LOOP=
    trap exfat_image_cleanup EXIT
    mkdir -p "$MNT" "$OUT"
    IMG=$WORK/$file
    truncate -s "$size" "$IMG"
    mkfs.exfat -c 4096 -L "$label" "$IMG" >/dev/null
}

die() { echo "${DIE_NAME:-exfat-image}: $*" >&2; exit 1; }
mount_it() { LOOP=$(losetup -f --show "$IMG"); mount.exfat-fuse "$LOOP" "$MNT" >/dev/null 2>&1; }
unmount_it() { sync; umount "$MNT"; losetup -d "$LOOP"; LOOP=; }

exfat_image_cleanup() {
    local rc=$?
    mountpoint -q "$MNT" 2>/dev/null && umount "$MNT" || true
    [[ -n $LOOP ]] && losetup -d "$LOOP" 2>/dev/null || true
    if [[ ${KEEP_WORK:-0} == 1 || $rc -ne 0 ]]; then echo "work folder kept: $WORK" >&2; else rm -rf "$WORK"; fi
}
