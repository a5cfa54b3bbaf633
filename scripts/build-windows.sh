#!/usr/bin/env bash
# Builds the Windows x64 DLL and its programs into build-windows/ with the
# mingw-w64 cross compiler: build-windows/bin/KorvaneLibrary.dll, korvane.exe,
# the client binding's test programs and the test programs run under Wine.
#
# LibRaw (libraw.dll) and FreeImage (FreeImage.dll) are cross-built from
# Debian's source packages once per machine and kept outside the clone, in
# ${KORVANE_WINDOWS_CACHE:-~/.cache/korvane-windows}/<package>-<version>-<recipe>,
# so that a later run, CI's included, only finds them there. The sources are
# fetched with apt-get source through a private deb-src list in that folder;
# the machine's own apt lists are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh windows

cache=${KORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-windows}
mkdir -p "$cache"
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
toolchain=$root/cmake/mingw-w64-x86_64.cmake

# --- Debian source packages through a private list ---------------------------
apt_dir=$cache/apt
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
          -o APT::Sandbox::User=root)
source_lists_ready() {
  if [ -z "$(ls "$apt_dir"/lists/*Sources* 2>/dev/null)" ]; then
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    cat > "$apt_dir/sources.list" <<EOF
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
EOF
    echo "Fetching Debian's source lists (private, in $apt_dir)" >&2
    apt-get "${apt_opts[@]}" update -qq >&2
  fi
}

# The source versions apt knows for a package, newest first.
source_versions() {
  apt-cache "${apt_opts[@]}" showsrc "$1" | awk '/^Version:/ {print $2}' | sort -u |
    while read -r v; do echo "$v"; done | sort -r -V
}

# build_dependency PACKAGE RECIPE_DIR SOURCE_VARIABLE: prints (alone on
# standard output; everything else goes to standard error) the cached
# install folder of the package, building it first when it is not there. The
# folder's name carries the source version and a digest of our recipe, so a
# new version or a changed recipe builds anew.
build_dependency() {
  local package=$1 recipe=$2 variable=$3
  local digest version
  digest=$(cat "$recipe"/* | sha1sum | cut -c1-10)
  source_lists_ready
  local versions
  versions=$(source_versions "$package")
  # A build already made for one of the versions is taken as it is.
  for version in $versions; do
    if [ -f "$cache/$package-$version-$digest/.complete" ]; then
      echo "$cache/$package-$version-$digest"
      return 0
    fi
  done
  for version in $versions; do
    local prefix=$cache/$package-$version-$digest
    local work=$cache/work-$package-$version
    rm -rf "$work"
    mkdir -p "$work"
    # A mirror may lack a version it lists (seen for security updates): the
    # next older one is taken.
    if ! (cd "$work" && apt-get "${apt_opts[@]}" source -qq "$package=$version" >"$work/fetch.log" 2>&1); then
      echo "  $package $version: source not available, trying an older one" >&2
      rm -rf "$work"
      continue
    fi
    local src
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
    echo "Cross-building $package $version (once per machine; kept in $prefix)" >&2
    rm -rf "$prefix"
    cmake -S "$recipe" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      "${launcher[@]}" -D"$variable=$src" -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log"
    cmake --build "$work/build" -j "$jobs" >"$work/build.log" || {
      tail -30 "$work/build.log" >&2
      return 1
    }
    cmake --install "$work/build" >/dev/null
    touch "$prefix/.complete"
    rm -rf "$work"
    echo "$prefix"
    return 0
  done
  echo "No source of $package could be fetched" >&2
  return 1
}

libraw=$(build_dependency libraw "$root/cmake/windows/LibRaw" LIBRAW_SOURCE_DIR)
freeimage=$(build_dependency freeimage "$root/cmake/windows/FreeImage" FREEIMAGE_SOURCE_DIR)

# --- Korvane ------------------------------------------------------------------
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  "${launcher[@]}" -DKORVANE_WINDOWS_LIBRAW="$libraw" -DKORVANE_WINDOWS_FREEIMAGE="$freeimage" >/dev/null
cmake --build build-windows -j "$jobs"
echo "Built into build-windows/bin (KorvaneLibrary.dll; LibRaw from $libraw, FreeImage from $freeimage)."
