# Sourced by the NTFS fixture scripts: the work folder, and the mounts of an
# image through ntfs-3g, undone whatever happens (KEEP_WORK=1, or a failure,
# keeps the folder).
#
#     ntfs_fixture NAME [TOOL ...]
# sets REPO, OUT (default tests/fixtures), WORK and MNT, checks that the
# script runs as root and that mkntfs, ntfs-3g, zstd, python3 and the TOOLs
# are there, and defines die, ntfs_mount, ntfs_unmount and content.
ntfs_fixture() {
    local name=$1
    shift
    export TZ=UTC LC_ALL=C.UTF-8 LANG=C.UTF-8
    REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    OUT=${OUT:-$REPO/tests/fixtures}
    DIE_NAME=$name
    [[ $(id -u) -eq 0 ]] || die "run as root: the ntfs-3g mount needs it"
    local tool
    for tool in mkntfs ntfs-3g zstd python3 "$@"; do
        command -v "$tool" >/dev/null || die "$tool is missing (bash scripts/install-deps.sh)"
    done
    WORK=$(mktemp -d "/tmp/salvik-$name.XXXXXX")
    MNT=$WORK/mnt
    NTFS_PID=
    trap ntfs_fixture_cleanup EXIT
    mkdir -p "$MNT" "$OUT"
}

die() { echo "${DIE_NAME:-ntfs-image}: $*" >&2; exit 1; }

# IMAGE [OPTIONS]: mounted at $MNT, ntfs-3g kept in the foreground of a
# background job so that the unmount can wait for it to write everything.
ntfs_mount() {
    ntfs-3g -o "no_detach${2:+,$2}" "$1" "$MNT" >>"$WORK/ntfs-3g.log" 2>&1 &
    NTFS_PID=$!
    for _ in $(seq 100); do mountpoint -q "$MNT" && return 0; sleep 0.1; done
    cat "$WORK/ntfs-3g.log" >&2
    die "ntfs-3g mount of $1 failed"
}
ntfs_unmount() {
    sync
    umount "$MNT"
    wait "$NTFS_PID" || die "ntfs-3g exited with an error"
    NTFS_PID=
}

content() {  # SIZE SEED FILE: seeded bytes that no other file shares
    python3 - "$1" "$2" >"$3" <<'PY'
import random, sys
size, r = int(sys.argv[1]), random.Random(int(sys.argv[2]))
sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(size)))
PY
}

ntfs_fixture_cleanup() {
    local rc=$?
    if [[ -n $NTFS_PID ]]; then
        mountpoint -q "$MNT" && umount "$MNT" || true
        wait "$NTFS_PID" 2>/dev/null || true
    fi
    if [[ ${KEEP_WORK:-0} == 1 || $rc -ne 0 ]]; then echo "work folder kept: $WORK" >&2; else rm -rf "$WORK"; fi
}
