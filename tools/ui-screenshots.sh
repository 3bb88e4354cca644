#!/usr/bin/env bash
# Pictures of the window as a person sees it: under a real X server (Xvfb)
# with a window manager (openbox), the program scans a FAT16 image whose
# deleted files have 7-digit sizes and long names in a long folder, driven by
# the keyboard (drive, filter, Enter, Esc for the deep-scan question); the
# screen is saved at the window's first size and again maximised.
#
# Usage:
#     bash tools/ui-screenshots.sh [PROGRAM]     (default: build-test/salvik)
# Environment:
#     OUT=DIR     where the pictures go (default: build-test/screenshots)
# Installs xvfb, openbox, xdotool, wmctrl, imagemagick, mtools and dosfstools
# when they are missing (needs root or sudo for that).
set -euo pipefail
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PROGRAM=${1:-$REPO/build-test/salvik}
OUT=${OUT:-$REPO/build-test/screenshots}
[ -x "$PROGRAM" ] || { echo "ui-screenshots: no program at $PROGRAM" >&2; exit 1; }

need=()
for p in xvfb openbox xdotool wmctrl imagemagick mtools dosfstools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(mktemp -d)
# The program's settings are the pictures' own, not the user's.
export XDG_CONFIG_HOME=$work/config
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$OUT"

# The image: 40 files of 1000000 bytes and more, two of 307200, and 300 small
# ones, all named report_alpha_NNNN.txt in a folder with a long name; then
# deleted, so only a scan finds them.
img=$work/reports.img
mkfs.fat -F 16 -n REPORTS -C "$img" 65536 >/dev/null
folder=quarterly_reports_archive_of_the_finance_department
mmd -i "$img" "::/$folder"
mkdir "$work/files"
for i in $(seq 0 39); do
  head -c $((1000000 + i * 12345)) /dev/zero >"$work/files/report_alpha_$(printf %04d "$i").txt"
done
head -c 307200 /dev/zero >"$work/files/report_alpha_0040.txt"
head -c 307200 /dev/zero >"$work/files/report_alpha_0041.txt"
for i in $(seq 42 341); do
  head -c $((4000 + i)) /dev/zero >"$work/files/report_alpha_$(printf %04d "$i").txt"
done
mcopy -i "$img" "$work"/files/* "::/$folder/"
mdel -i "$img" "::/$folder/*"

display=:73
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# Copies of earlier runs do not take this run's images.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Starts the program (extra arguments after the image), scans the image and
# saves the pictures with `prefix`; the window is closed at the end.
shoot() {
  local prefix=$1
  shift
  "$PROGRAM" "$img" "$@" >"$work/salvik-$prefix.log" 2>&1 &
  program=$!
  pids+=($program)
  window=$(xdotool search --sync --onlyvisible --name '^Salvik$' | head -1)
  xdotool windowactivate --sync "$window"
  sleep 1
  # The tree has the focus: End is the last drive, the image; Tab to the
  # filter and Enter scans; Esc answers the deep-scan question Cancel.
  xdotool key --clearmodifiers End Tab Return
  sleep 4
  xdotool key --clearmodifiers Escape
  sleep 2
  import -window root "$OUT/$prefix-default.png"
  wmctrl -i -r "$window" -b add,maximized_vert,maximized_horz
  sleep 2
  import -window root "$OUT/$prefix-maximised.png"
  wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
  sleep 1
}

shoot list
# Tab back through the controls: the focus marks in one picture per stop.
for stop in recover wipe; do
  xdotool key --clearmodifiers Tab
  sleep 0.5
  import -window root "$OUT/focus-$stop.png"
done
# The about box, then the question Esc asks before quitting nothing (none
# is asked: no work runs).
xdotool key --clearmodifiers ctrl+i
sleep 1
import -window root "$OUT/about.png"
xdotool key --clearmodifiers Escape
sleep 0.5
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
sleep 1

# A dark style: Fusion with a dark palette (SALVIK_PICTURE_STYLE=dark, which
# the program reads for these pictures only), so the colours the window takes
# from the palette are the ones shown.
export SALVIK_PICTURE_STYLE=dark
shoot dark
xdotool key --clearmodifiers ctrl+i
sleep 1
import -window root "$OUT/dark-about.png"
xdotool key --clearmodifiers Escape
sleep 0.5
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
echo "ui-screenshots: pictures in $OUT" >&2
ls -1 "$OUT" >&2
