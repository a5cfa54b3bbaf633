#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, builds the C client and a
# C++17 one against the installed package with CMake (find_package) and with
# pkg-config (the command lines the README shows), and runs each on an image
# without LD_LIBRARY_PATH, then the installed tool, also on an icon, which only
# the imaging component's codec module reads. Only the installed prefix is
# used: the clients find the libraries through their own run path and the
# installed libraries' ($ORIGIN).
#
# install_test.sh BUILD_DIR CLIENT_SOURCE_DIR LIBDIR IMAGE EXPECTED ICON ICON_SIZE [CFLAGS]
set -euo pipefail

build_dir=$1 client_dir=$2 libdir=$3 image=$4 expected=$5 icon=$6 icon_size=$7 cflags=${8:-}
cc=${CC:-cc} cxx=${CXX:-c++}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install"; }

for file in "$libdir/libKorvaneLibrary.so.1" "$libdir/libKorvanePlatform.so.1" "$libdir/libKorvaneCodecs.so" \
  include/korvane/library/KorvaneLibrary.h include/korvane/library/KorvaneLibraryDefs.c \
  include/korvane/win32/gdi.h "$libdir/cmake/Korvane/KorvaneConfig.cmake" "$libdir/pkgconfig/korvane.pc"; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
# The static internal libraries stay out of the package.
if grep -rq 'KorvaneCore\|KorvaneFreeImage' "$prefix/$libdir/cmake"; then
  fail "the CMake package names internal libraries"
fi
# Nothing installed points back into the build tree: neither the package
# files nor the libraries' run paths.
if grep -rqF "$build_dir" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig"; then
  fail "a package file refers to the build tree"
fi
for lib in "$prefix/$libdir"/lib*.so.1 "$prefix/$libdir/libKorvaneCodecs.so"; do
  if readelf -d "$lib" | grep -E 'RPATH|RUNPATH' | grep -qF "$build_dir"; then
    fail "$(basename "$lib") keeps a run path into the build tree"
  fi
done
# No run path, built or installed, has an empty entry: the loader reads one
# as the current folder, and would load a library planted there.
for file in "$build_dir"/bin/* "$prefix"/bin/* "$prefix/$libdir"/*; do
  [ -f "$file" ] && [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/:\2:/p' | grep -q '::' &&
    fail "$file has an empty run path entry"
done

# The clients run as a user runs them: no LD_LIBRARY_PATH, their own run
# path finds the prefix.
check() {  # check NAME PROGRAM [EXPECTED]
  local out name=$1 program=$2 want=${3:-$expected}
  out=$(env -u LD_LIBRARY_PATH "$program" "$image") || fail "$name client exited with $?"
  [ "$out" = "$want" ] || fail "$name client printed '$out', expected '$want'"
  echo "$name client: $out"
}

# With CMake: find_package(Korvane) from the prefix.
cmake -S "$client_dir" -B "$scratch/cmake-client" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_BUILD_TYPE=Release >"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; fail "CMake client configure"; }
cmake --build "$scratch/cmake-client" >>"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; fail "CMake client build"; }
check CMake "$scratch/cmake-client/client"
check "CMake binding" "$scratch/cmake-client/client_binding"
check "CMake C++17" "$scratch/cmake-client/client_cxx" "$expected PNG"

# With pkg-config: the compiler lines the README shows, the run path from
# the package's libdir.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -o "$scratch/pc-client" "$client_dir/client.c" $(pkg-config --cflags --libs korvane) \
  -Wl,-rpath,"$(pkg-config --variable=libdir korvane)" || fail "pkg-config client build"
check pkg-config "$scratch/pc-client"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -DKORVANE_CLIENT_BINDING -o "$scratch/pc-binding" "$client_dir/client.c" \
  "$(pkg-config --variable=binding_c korvane-binding)" $(pkg-config --cflags --libs korvane-binding) \
  -Wl,-rpath,"$(pkg-config --variable=libdir korvane-binding)" || fail "pkg-config binding client build"
check "pkg-config binding" "$scratch/pc-binding"
# C++ with C++17, and the warnings a client may build with.
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 -Wall -Wextra -Werror $cflags -o "$scratch/pc-cxx" "$client_dir/client.cpp" \
  $(pkg-config --cflags --libs korvane) -Wl,-rpath,"$(pkg-config --variable=libdir korvane)" ||
  fail "pkg-config C++17 client build"
check "pkg-config C++17" "$scratch/pc-cxx" "$expected PNG"

# The installed tool finds the installed libraries.
out=$("$prefix/bin/korvane" info "$image") || fail "installed korvane exited with $?"
case "$out" in *", $expected, "*) echo "installed korvane: $out" ;; *) fail "installed korvane printed '$out'" ;; esac
# The codec module is found beside the installed platform library.
out=$("$prefix/bin/korvane" info "$icon") || fail "installed korvane exited with $? on the icon"
case "$out" in *", $icon_size, "*) echo "installed korvane: $out" ;; *) fail "installed korvane printed '$out'" ;; esac
# The worker is installed beside the library, and the installed library
# decodes in it: a JPEG XR file whose metadata makes FreeImage abort ends only
# the worker, and the tool answers.
[ -x "$prefix/$libdir/korvane-worker" ] || fail "korvane-worker is not installed beside the library"
jxr="$(dirname "$image")/../../other/jxr/filetype-fixture.jxr"
rc=0
"$prefix/bin/korvane" info "$jxr" >/dev/null 2>&1 || rc=$?
[ "$rc" -le 1 ] || fail "installed korvane exited with $rc on a file that aborts FreeImage"
echo "installed korvane on a JPEG XR file that aborts FreeImage: exit $rc"
# Without the module the imaging component fails cleanly and the rest works.
rm "$prefix/$libdir/libKorvaneCodecs.so"
if out=$("$prefix/bin/korvane" info "$icon" 2>&1); then fail "the icon was read without the codec module: '$out'"; fi
case "$out" in *"not a recognised image"*) echo "without the codec module: $out" ;; *) fail "without the codec module: '$out'" ;; esac
"$prefix/bin/korvane" info "$image" >/dev/null || fail "without the codec module the PNG was not read"
# Without the worker the library decodes in process, silently.
rm "$prefix/$libdir/korvane-worker"
out=$("$prefix/bin/korvane" info "$image" 2>&1) || fail "without the worker the PNG was not read: '$out'"
echo "without the worker: $out"
