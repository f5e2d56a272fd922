#!/bin/sh
# Builds tests/windows/net_check.cpp in the x64 cross build (the CMake
# target net_check of build-win64/, configure preset win64 with
# ORVANE_WINDOWS_CHECKS=ON, so it is compiled as the server is) and runs it
# under wine64: BCrypt against published vectors (AES-192 is expected to be
# refused cleanly under Wine), the URL table, and WinHTTP exchanges against a
# loopback server of its own.
# Usage: tests/windows/net_check.sh [output folder [sandbox base URL]]   (from the repository root)
# The output folder holds the Wine prefix (unless WINEPREFIX is set).
set -eu

out=${1:-build-windows-check}
[ $# -gt 0 ] && shift
mkdir -p "$out"
out=$(cd "$out" && pwd)
root=$(pwd)
cmake -S "$root" --preset win64 -DORVANE_WINDOWS_CHECKS=ON >/dev/null
ninja -C "$root/build-win64" -j "${ORVANE_JOBS:-2}" net_check >&2

export WINEPREFIX="${WINEPREFIX:-$out/wine}" WINEDEBUG=-all
/usr/lib/wine/wine64 "$root/build-win64/net_check.exe" "$@"
