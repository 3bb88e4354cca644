#!/usr/bin/env bash
# Installs what is needed, builds Salvik, and runs it on the bundled sample
# volume: a scan that lists the deleted files, then a recovery of all of them
# into demo/recovered. With a display, the window opens on the same image.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSALVIK_TESTS=OFF
cmake --build build -j"$(nproc)"

mkdir -p demo
zstd -q -d -f tests/fixtures/sample.img.zst -o demo/sample.img
echo "== salvik-cli drives demo/sample.img"
build/salvik-cli drives demo/sample.img
status=0
echo "== salvik-cli scan demo/sample.img"
build/salvik-cli scan demo/sample.img || status=$?
echo "== salvik-cli recover demo/sample.img --to demo/recovered --all --yes"
rm -rf demo/recovered && mkdir -p demo/recovered
build/salvik-cli recover demo/sample.img --to demo/recovered --all --yes || status=$?
ls -lR demo/recovered
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/salvik ]; then
  build/salvik demo/sample.img
fi
exit "$status"
