#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need
# (with --package also those that build the .deb, with --bench the peers
# the benchmarks compare against).
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  cmake g++ ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-pdf-dev qt6-multimedia-dev
  qt6-positioning-dev libqt6positioning6-plugins libqt6sql6-sqlite
  qt6-image-formats-plugins libqt6svgwidgets6 qt6-qpa-plugins
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  libssl-dev libargon2-dev nlohmann-json3-dev zlib1g-dev libbz2-dev libarchive-dev
  libsecret-1-dev libqrencode-dev qt6-translations-l10n zbar-tools
  python3 python3-cryptography python3-argon2
  libbenchmark-dev time
  gnome-keyring dbus dbus-bin xvfb xauth gzip bzip2 strace
  man-db groff-base desktop-file-utils bash
  clang-14 libclang-rt-14-dev
)
# scripts/package.sh also needs the Debian packaging tools.
if [ "${1:-}" = "--package" ]; then
  packages+=(debhelper dpkg-dev fakeroot lintian)
fi
# The comparison scripts in bench/ measure against these peers; xwininfo
# (x11-utils) sees the main window appear.
if [ "${1:-}" = "--bench" ]; then
  packages+=(age gnupg time x11-utils)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
