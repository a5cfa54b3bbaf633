#!/usr/bin/env bash
# Runs the Windows build's tests (build-windows/, made by build-windows.sh)
# under Wine: a fresh, private Wine prefix made quietly (no debug channels, no
# Mono or Gecko prompts), one Wine server kept for the whole run, one CTest
# entry per test program.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(cmake -L -N build-windows | sed -n 's/^KORVANE_WINEPREFIX:PATH=//p')
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver

rm -rf "$WINEPREFIX"
echo "Making the Wine prefix $WINEPREFIX"
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
"$wineserver" -w
# One server for every test program, ended with the run however it ends. The
# services Wine starts beside the first program (explorer, plugplay, ...)
# live as long as the server: they are started here, away from the output
# CTest collects, which it would otherwise wait on until they end.
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1

ctest --test-dir build-windows --output-on-failure
