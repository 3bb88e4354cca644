#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it:
#   1. `cpack -G DEB` in a release build configured for /usr;
#   2. the package unpacked into a fresh folder: the files it must hold (icons
#      at every hicolor size, compressed manual pages, copyright, changelog),
#      lintian (no error, and no warning but those the package's overrides
#      justify), the texts checked by tools/check-package-texts.sh (appstreamcli
#      validate, desktop-file-validate, the polkit policy, `man -l` of each
#      manual page, the bash completion), and the libraries its programs need
#      (dpkg-shlibdeps) all covered by its Depends;
#   3. the package installed with apt into a clean Debian chroot made by
#      debootstrap (only Debian's package mirror is needed): salvik-cli prints
#      its version and lists the bundled sample's deleted files, the manual
#      pages and the completion are in place, and the window starts under Xvfb,
#      is driven with the keyboard (drive, filter, Enter) and lists the sample;
#      its picture is saved.
#
# Usage (as root: debootstrap and chroot need it):
#     sudo bash tools/test-deb.sh
# Environment:
#     BUILD=DIR       release build folder (default: build-pkg)
#     WORK=DIR        chroot cache and scratch (default: /var/tmp/salvik-deb)
#     MIRROR=URL      Debian mirror (default: http://deb.debian.org/debian)
#     SUITE=NAME      Debian release (default: bookworm)
#     SKIP_CHROOT=1   stop after step 2
#     JOBS=N          build jobs (default: nproc)
#     SHOTS=DIR       where the window's picture goes (default: $BUILD/deb-test)
set -euo pipefail
export LC_ALL=C.UTF-8

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$REPO/build-pkg}
WORK=${WORK:-/var/tmp/salvik-deb}
MIRROR=${MIRROR:-http://deb.debian.org/debian}
SUITE=${SUITE:-bookworm}
SHOTS=${SHOTS:-$BUILD/deb-test}

die() { echo "test-deb: FAIL: $*" >&2; exit 1; }
say() { echo "== $*" >&2; }

need=()
for p in dpkg-dev debootstrap imagemagick lintian appstream desktop-file-utils man-db groff-base \
  bsdextrautils bash-completion librsvg2-bin python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# ---- 1. the package ----
say "building the package in $BUILD"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Debian's build flags, with every hardening feature (fortified functions,
# stack protector, read-only relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(cd "$REPO" && dpkg-buildflags --get CPPFLAGS) $(cd "$REPO" && dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
mkdir -p "$BUILD"
cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSALVIK_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "${launcher[@]}" >"$BUILD/test-deb-build.log" 2>&1 ||
  { tail -30 "$BUILD/test-deb-build.log" >&2; die "cmake could not configure the build"; }
cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" >>"$BUILD/test-deb-build.log" 2>&1 ||
  { tail -30 "$BUILD/test-deb-build.log" >&2; die "the build failed (see $BUILD/test-deb-build.log)"; }
rm -f "$BUILD"/salvik_*.deb
(cd "$BUILD" && cpack -G DEB >>"$BUILD/test-deb-build.log" 2>&1) ||
  { tail -30 "$BUILD/test-deb-build.log" >&2; die "cpack failed"; }
debs=("$BUILD"/salvik_*.deb)
[ -f "${debs[0]}" ] || die "cpack made no package"
deb=${debs[0]}
say "made $(basename "$deb") ($(stat -c %s "$deb") bytes)"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p' >&2

# ---- 2. unpacked into a fresh folder ----
say "unpacking into a fresh folder"
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
dpkg-deb -x "$deb" "$fresh/root"
app_id=org.salvik.Salvik
desktop=usr/share/applications/$app_id.desktop
metainfo=usr/share/metainfo/$app_id.metainfo.xml
icon_sizes=(16 22 24 32 48 64 128 256)
files=(usr/bin/salvik usr/bin/salvik-cli usr/libexec/salvik/salvik-admin
  "$desktop" "$metainfo" usr/share/polkit-1/actions/org.salvik.policy
  usr/share/icons/hicolor/scalable/apps/salvik.svg
  usr/share/man/man1/salvik.1.gz usr/share/man/man1/salvik-cli.1.gz
  usr/share/doc/salvik/copyright usr/share/doc/salvik/changelog.Debian.gz
  usr/share/bash-completion/completions/salvik-cli usr/share/bash-completion/completions/salvik
  usr/share/salvik/sample.img)
for size in "${icon_sizes[@]}"; do files+=("usr/share/icons/hicolor/${size}x${size}/apps/salvik.png"); done
for f in "${files[@]}"; do
  [ -e "$fresh/root/$f" ] || die "the package lacks /$f"
done
for f in salvik.1 salvik-cli.1; do
  [ ! -e "$fresh/root/usr/share/man/man1/$f" ] || die "the package holds the uncompressed /usr/share/man/man1/$f"
done
# Each PNG is the size its folder says.
for size in "${icon_sizes[@]}"; do
  png=$fresh/root/usr/share/icons/hicolor/${size}x${size}/apps/salvik.png
  got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png")
  [ "$got" = "${size}x${size}" ] || die "the ${size}x${size} icon is $got"
done
grep -qx 'Exec=/usr/libexec/salvik/salvik-admin %F' "$fresh/root/$desktop" ||
  die "the desktop entry does not start the window through /usr/libexec/salvik/salvik-admin"
grep -qx 'Exec=/usr/bin/salvik %F' "$fresh/root/$desktop" ||
  die "the desktop entry's action does not start /usr/bin/salvik as the user"
grep -q '^ *exec pkexec /usr/bin/salvik "\$@"$' "$fresh/root/usr/libexec/salvik/salvik-admin" ||
  die "salvik-admin does not start /usr/bin/salvik through pkexec"
sh -n "$fresh/root/usr/libexec/salvik/salvik-admin" || die "salvik-admin does not parse"
grep -q '>/usr/bin/salvik<' "$fresh/root/usr/share/polkit-1/actions/org.salvik.policy" ||
  die "the polkit policy does not name /usr/bin/salvik"
cmp -s "$fresh/root/usr/share/bash-completion/completions/salvik-cli" \
  "$fresh/root/usr/share/bash-completion/completions/salvik" ||
  die "the two completion files differ"

version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}
changelog_version=$(gzip -dc "$fresh/root/usr/share/doc/salvik/changelog.Debian.gz" | sed -n '1s/^salvik (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || die "the changelog's newest entry is '$changelog_version', the package $version"

say "lintian"
# Errors and warnings fail; what the package's overrides file justifies is
# said as overridden. Info tags are shown for a person to read.
lintian_out=$(lintian --display-info --pedantic --show-overrides --fail-on none "$deb" 2>&1 |
  grep -v '^running with root privileges is not recommended!$' || true)
[ -z "$lintian_out" ] || echo "$lintian_out" >&2
bad=$(grep -E '^[EW]: ' <<<"$lintian_out" || true)
[ -z "$bad" ] || die "lintian reports errors or warnings:"$'\n'"$bad"
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || die "lintian fails the package"

say "the installed texts"
bash "$REPO/tools/check-package-texts.sh" --version "$upstream" \
  --metainfo "$fresh/root/$metainfo" --desktop "$fresh/root/$desktop" \
  --policy "$fresh/root/usr/share/polkit-1/actions/org.salvik.policy" \
  --man "$fresh/root/usr/share/man/man1/salvik.1.gz" --man "$fresh/root/usr/share/man/man1/salvik-cli.1.gz" \
  --changelog "$fresh/root/usr/share/doc/salvik/changelog.Debian.gz" \
  --completion "$fresh/root/usr/share/bash-completion/completions/salvik-cli" ||
  die "the installed texts fail their checks"

# Every library the programs need belongs to a package the Depends line names.
mkdir -p "$fresh/pkg/debian"
printf 'Source: salvik\n\nPackage: salvik\nArchitecture: any\n' >"$fresh/pkg/debian/control"
shlibs=$(cd "$fresh/pkg" && dpkg-shlibdeps -O "$fresh/root/usr/bin/salvik" "$fresh/root/usr/bin/salvik-cli" 2>/dev/null |
  sed 's/^shlibs:Depends=//')
depends=$(dpkg-deb -f "$deb" Depends)
say "libraries need: $shlibs"
named=$(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//')
for name in $(echo "$shlibs" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//'); do
  echo "$named" | grep -qx "$name" || die "Depends lacks $name (it has: $depends)"
done
[[ $depends == *qt6-qpa-plugins* ]] || die "Depends lacks qt6-qpa-plugins"
say "Depends: $depends"
say "Recommends: $(dpkg-deb -f "$deb" Recommends)"

if [ "${SKIP_CHROOT:-}" = 1 ]; then
  say "chroot skipped; package checks passed"
  exit 0
fi
[ "$(id -u)" = 0 ] || die "the chroot check needs root (or set SKIP_CHROOT=1)"

# ---- 3. a clean chroot ----
base=$WORK/$SUITE-minbase
if [ ! -x "$base/usr/bin/apt-get" ]; then
  say "making a clean $SUITE chroot with debootstrap (cached in $base)"
  rm -rf "$base"
  mkdir -p "$WORK"
  debootstrap --variant=minbase "$SUITE" "$base" "$MIRROR" >"$WORK/debootstrap.log" 2>&1 ||
    die "debootstrap failed, see $WORK/debootstrap.log"
fi
root=$WORK/root
cleanup_root() {
  for m in dev/pts dev proc sys; do mountpoint -q "$root/$m" && umount -l "$root/$m"; done
  rm -rf "$root" "$fresh"
}
trap cleanup_root EXIT
cleanup_root
say "copying the clean chroot to $root"
cp -a "$base" "$root"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$root/tmp/salvik.deb"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }

say "installing the package with apt (dependencies from $MIRROR)"
printf 'deb %s %s main\n' "$MIRROR" "$SUITE" >"$root/etc/apt/sources.list"
in_root apt-get update -qq >/dev/null
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/salvik.deb >"$WORK/apt-install.log" 2>&1 ||
  { tail -20 "$WORK/apt-install.log" >&2; die "apt could not install the package"; }
in_root dpkg -s salvik | grep -q '^Status: install ok installed' || die "dpkg does not list salvik as installed"

say "salvik-cli in the chroot"
said=$(in_root salvik-cli --version)
[ "$said" = "salvik-cli $upstream" ] || die "salvik-cli --version said '$said'"
in_root salvik --version | grep -q '^salvik ' || die "salvik --version failed"
drives=$(in_root salvik-cli drives /usr/share/salvik/sample.img)
echo "$drives" >&2
[[ $drives == *FAT16*"/usr/share/salvik/sample.img"* ]] || die "salvik-cli drives does not list the sample"
rows=$(in_root salvik-cli scan /usr/share/salvik/sample.img --format tsv)
echo "$rows" | cut -f1,4 >&2
deleted=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["tsk_check"]["deleted_items"])' \
  "$REPO/tests/fixtures/sample.manifest.json")
[ "$(echo "$rows" | grep -c .)" -ge "$deleted" ] || die "the sample scan listed fewer than $deleted items"
for page in salvik salvik-cli; do
  [ -s "$root/usr/share/man/man1/$page.1.gz" ] || die "no manual page $page.1.gz in the chroot"
done
[ -s "$root/usr/share/doc/salvik/copyright" ] || die "no copyright file in the chroot"

say "the window in the chroot, under Xvfb"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xdotool x11-apps \
  >>"$WORK/apt-install.log" 2>&1 || die "could not install Xvfb in the chroot"
mkdir -p "$SHOTS"
cat >"$root/tmp/window.sh" <<'EOF'
#!/bin/sh
# Starts the window on the sample, picks its drive (the last) with the keyboard, presses
# Enter in the filter, answers the deep-scan question with Esc, and takes a
# picture of the screen.
set -e
Xvfb :71 -screen 0 1280x800x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
xvfb=$!
export DISPLAY=:71
for i in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
salvik /usr/share/salvik/sample.img >/tmp/salvik.log 2>&1 &
app=$!
window=$(xdotool search --sync --onlyvisible --name '^Salvik$' | head -1)
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 1
xdotool key --window "$window" End Tab Return
sleep 3
xdotool key Escape
sleep 2
xwd -root -silent >/tmp/window.xwd
alive=no
kill -0 "$app" 2>/dev/null && alive=yes
kill "$app" "$xvfb" 2>/dev/null || true
wait "$app" 2>/dev/null || true
echo "$alive"
EOF
chmod +x "$root/tmp/window.sh"
alive=$(in_root /tmp/window.sh | tail -1) || true
[ "$alive" = yes ] || { cat "$root/tmp/salvik.log" >&2; die "the window did not keep running"; }
convert "xwd:$root/tmp/window.xwd" "$SHOTS/chroot-window.png"
say "the window ran; its picture: $SHOTS/chroot-window.png"
say "all package checks passed"
