#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those still missing,
# so that a second run is quick. `setup.sh windows` adds what the Windows
# build and its tests need: the mingw-w64 cross compiler and Wine.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libfreeimage-dev libraw-dev libgraphicsmagick1-dev libtiff-dev graphicsmagick libicu-dev
  libcli11-dev nlohmann-json3-dev zlib1g-dev libseccomp-dev
  qt6-base-dev fonts-dejavu-core xvfb xauth
  clang libclang-rt-14-dev
  libvips-tools
)
if [ "${1:-}" = windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine64 ccache xz-utils)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
