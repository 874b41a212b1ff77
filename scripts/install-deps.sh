#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, but only when one is missing,
# so that a machine that already has everything is not touched (and needs no network).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  dpkg-dev desktop-file-utils groff-base lintian
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth socat lrzsz
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine wixl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
