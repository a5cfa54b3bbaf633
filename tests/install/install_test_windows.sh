#!/usr/bin/env bash
# The Windows build installed into a scratch prefix: a C client compiled with
# mingw-w64 against the installed headers, once linked with the DLL's import
# library and once binding KorvaneLibrary.dll at run time through the client
# binding, each run under Wine with the DLL put beside it (as a Windows user
# does) on a PNG, a GIF and a JPEG, reading the pixels back with GetDIBits.
# FreeImage for Windows lacks PNG and JPEG: the imaging component answers.
#
# install_test_windows.sh BUILD_DIR CLIENT_SOURCE_DIR CC WINE_RUN WINEPREFIX EXPECTED IMAGE...
set -euo pipefail

build_dir=$1 client_dir=$2 cc=$3 wine_run=$4 wineprefix=$5
expected=$(printf "%b" "$6")  # one WIDTHxHEIGHT line per image
shift 6

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-install-windows.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install"; }
for file in bin/KorvaneLibrary.dll bin/korvane.exe lib/libKorvaneLibrary.dll.a \
  include/korvane/library/KorvaneLibrary.h include/korvane/library/KorvaneLibraryDefs.c include/korvane/win32/gdi.h; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done

# Linked with the import library; and binding the DLL at run time, which
# needs nothing of ours at link time.
"$cc" -Wall -Wextra -Werror -static-libgcc -I"$prefix/include/korvane" -o "$scratch/client.exe" \
  "$client_dir/client.c" -L"$prefix/lib" -lKorvaneLibrary -lgdi32 -luser32 || fail "client build"
"$cc" -Wall -Wextra -Werror -static-libgcc -I"$prefix/include/korvane" -DKORVANE_CLIENT_BINDING \
  -o "$scratch/client_binding.exe" "$client_dir/client.c" "$prefix/include/korvane/library/KorvaneLibraryDefs.c" \
  -lgdi32 -luser32 || fail "binding client build"
cp "$prefix/bin/KorvaneLibrary.dll" "$scratch/"

for client in client client_binding; do
  out=$(cd "$scratch" && "$wine_run" "$wineprefix" "$scratch/$client.exe" "$@" | tr -d '\r') ||
    fail "$client.exe exited with $?"
  [ "$out" = "$expected" ] || fail "$client.exe printed '$out', expected '$expected'"
  echo "$client.exe:" $out
done
