#!/usr/bin/env bash
# The Windows build installed into a scratch prefix: a C client compiled with
# mingw-w64 against the installed headers, once linked with the DLL's import
# library and once binding KorvaneLibrary.dll at run time through the client
# binding, each run under Wine with the DLL put beside it (as a Windows user
# does) on a PNG, a GIF and a JPEG, reading the pixels back with GetDIBits.
# FreeImage for Windows lacks PNG and JPEG: the imaging component answers.
# Then the worker installed beside the DLL: the installed tool decodes in it.
#
# install_test_windows.sh BUILD_DIR CLIENT_SOURCE_DIR CC WINE_RUN WINEPREFIX EXPECTED CRASHING_LIBRAW IMAGE...
set -euo pipefail

build_dir=$1 client_dir=$2 cc=$3 wine_run=$4 wineprefix=$5
expected=$(printf "%b" "$6")  # one WIDTHxHEIGHT line per image
crashing_libraw=$7  # a libraw.dll that crashes on a block starting "KORVANE CRASH"
shift 7

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-install-windows.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install"; }
for file in bin/KorvaneLibrary.dll bin/korvane-worker.exe bin/korvane.exe lib/libKorvaneLibrary.dll.a \
  include/korvane/library/KorvaneLibrary.h include/korvane/library/KorvaneLibraryDefs.c include/korvane/win32/gdi.h; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done

# The DLL exports exactly the twelve functions, whatever it links in.
exports=$(x86_64-w64-mingw32-objdump -p "$prefix/bin/KorvaneLibrary.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
wanted="KVN_ConvertImage KVN_FILoadRescaleSave KVN_FormatCanWrite KVN_ImageInfo KVN_ImageInfoEx KVN_LoadImage \
KVN_LoadImageEx KVN_LoadImageFromMemory KVN_LoadImageFromMemoryEx KVN_LoadImageFromStream KVN_LoadImageFromStreamEx \
KVN_SaveImage "
[ "$exports" = "$wanted" ] || fail "KorvaneLibrary.dll exports '$exports'"

# Linked with the import library; and binding the DLL at run time, which
# needs nothing of ours at link time.
"$cc" -Wall -Wextra -Werror -static-libgcc -I"$prefix/include/korvane" -o "$scratch/client.exe" \
  "$client_dir/client.c" -L"$prefix/lib" -lKorvaneLibrary -lgdi32 -luser32 || fail "client build"
"$cc" -Wall -Wextra -Werror -static-libgcc -I"$prefix/include/korvane" -DKORVANE_CLIENT_BINDING \
  -o "$scratch/client_binding.exe" "$client_dir/client.c" "$prefix/include/korvane/library/KorvaneLibraryDefs.c" \
  -lgdi32 -luser32 || fail "binding client build"
cp "$prefix/bin/KorvaneLibrary.dll" "$prefix/bin/korvane-worker.exe" "$scratch/"

for client in client client_binding; do
  out=$(cd "$scratch" && "$wine_run" "$wineprefix" "$scratch/$client.exe" "$@" | tr -d '\r') ||
    fail "$client.exe exited with $?"
  [ "$out" = "$expected" ] || fail "$client.exe printed '$out', expected '$expected'"
  echo "$client.exe:" $out
done

# The installed DLL finds its worker beside itself and decodes in it: with a
# LibRaw beside the program that crashes on a marked file, only the worker
# ends, and the tool answers (in process the tool itself would crash).
cp "$crashing_libraw" "$prefix/bin/libraw.dll"
{ printf 'KORVANE CRASH'; cat "$1"; } >"$scratch/marked.dng"
rc=0
(cd "$scratch" && "$wine_run" "$wineprefix" "$prefix/bin/korvane.exe" info "$scratch/marked.dng" >/dev/null 2>&1) || rc=$?
[ "$rc" -le 1 ] || fail "installed korvane.exe exited with $rc on a file that crashes LibRaw"
echo "installed korvane.exe on a file that crashes LibRaw: exit $rc"
# Without the worker the DLL decodes in process, silently.
rm "$prefix/bin/libraw.dll" "$prefix/bin/korvane-worker.exe"
out=$(cd "$scratch" && "$wine_run" "$wineprefix" "$prefix/bin/korvane.exe" info "$1" 2>&1 | tr -d '\r') ||
  fail "without the worker the PNG was not read: '$out'"
echo "without the worker: $out"
