#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Idempotent: packages already present are skipped quickly.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang clang-16 libclang-rt-16-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libasio-dev libcurl4-openssl-dev libpcre2-dev libicu-dev libssl-dev libarchive-dev
  libbrotli-dev brotli uuid-dev nlohmann-json3-dev libfmt-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11 libxtst-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth openbox imagemagick xdotool x11-utils webkit2gtk-driver
  chromium 7zip fonts-wqy-microhei fonts-noto-color-emoji
)
# The image may bring its own Node.js; Debian's is only a fallback.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package.json ]; then
  # The machine's own node may already be newer than Debian's; keep whichever is on PATH.
  (cd ui && if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then npm ci --no-audit --no-fund; fi)
fi
