#!/usr/bin/env bash
# Installs the Debian packages Salvik needs to build, test and run its tools.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-translations-l10n shared-mime-info
  libcurl4-openssl-dev libsodium-dev libmount-dev libutf8proc-dev
  libblkid-dev
  libgtest-dev libgmock-dev
  zstd dosfstools mtools ntfs-3g sleuthkit mount attr
  fdisk e2fsprogs exfatprogs exfat-fuse
  clang libclang-rt-14-dev
  librsvg2-bin
  lintian appstream desktop-file-utils man-db groff-base bsdextrautils bash-completion python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
