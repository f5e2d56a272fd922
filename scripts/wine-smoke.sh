#!/usr/bin/env bash
# Smoke-tests the Windows x64 server under wine64: installs Wine when it is
# missing, cross-builds the .exe (or takes the one given), creates a fresh
# Wine prefix, then builds and runs tests/windows/wine_smoke_test.cpp in
# build-wine/ against that .exe and the stub Open API on 127.0.0.1:8012.
#   wine-smoke.sh [path/to/orvane-mcp-server.exe]
# Then builds and runs the checks of the Windows platform, network and
# crypto files (tests/windows/*_check.sh) in the same prefix. Prints what
# Wine's installation and first start cost, and the tests' figures. Everything goes to standard error.
set -euo pipefail
exec 1>&2
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-wine"
loader=/usr/lib/wine/wine64
jobs=${ORVANE_JOBS:-2}

fail() {
  printf 'wine-smoke: %s\n' "$*"
  exit 1
}

# Wine. install-deps.sh installs it with --with-wine; where that option is
# not there yet, apt-get does it directly.
install_start=$SECONDS
if [[ -x $loader ]]; then
  install_note="already installed"
elif grep -q -- '--with-wine' "$root/scripts/install-deps.sh"; then
  "$root/scripts/install-deps.sh" --with-wine
  install_note="installed in $((SECONDS - install_start)) s"
else
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends wine64
  install_note="installed in $((SECONDS - install_start)) s"
fi
[[ -x $loader ]] || fail "no $loader after installing wine64"
"$root/scripts/install-deps.sh" --with-tests

# The .exe: the one given, or the cross build's.
if [[ $# -ge 1 ]]; then
  exe=$(realpath "$1")
else
  [[ -x $root/scripts/cross-build.sh ]] ||
    fail "no scripts/cross-build.sh here: give the x64 .exe as the argument"
  "$root/scripts/cross-build.sh" >/dev/null
  exe="$root/build-win64/orvane-mcp-server.exe"
fi
[[ -f $exe ]] || fail "no .exe at $exe"

# Wine's first start: a fresh prefix of this build's own (the tests find it
# and reuse it). No display, no offer to install Wine's .NET or HTML engines.
prefix="$build/wine-prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$build"
"${loader%/*}/wineserver" --kill 2>/dev/null || true
rm -rf "$prefix"
first_start=$SECONDS
"$loader" wineboot --init </dev/null >/dev/null 2>&1 || fail "wineboot --init failed in $prefix"
"${loader%/*}/wineserver" --wait
first_start=$((SECONDS - first_start))

cmake -S "$root" --preset wine \
  -DORVANE_WINE_EXE="$exe" -DORVANE_WINE_LOADER="$loader" -DORVANE_WINE_PREFIX="$prefix" >/dev/null
ninja -C "$build" -j "$jobs" orvane_wine_smoke_tests

tests_start=$SECONDS
status=0
output=$("$build/tests/windows/orvane_wine_smoke_tests" --gtest_color=no 2>&1) || status=$?
printf '%s\n' "$output"
tests_time=$((SECONDS - tests_start))

printf 'wine-smoke: the .exe: %s (%s bytes)\n' "$exe" "$(stat -c %s "$exe")"
printf 'wine-smoke: Wine: %s\n' "$install_note"
printf "wine-smoke: Wine's first start (a fresh prefix): %d s\n" "$first_start"
printf 'wine-smoke: the smoke tests: %d s\n' "$tests_time"
grep '^wine: ' <<<"$output" | sed 's/^/wine-smoke: /' || true
[[ $status -eq 0 ]] || exit "$status"

# The Windows seams on their own, in the same prefix: the platform layer
# (files, locks, environment, clock, standard streams, Ctrl+C) and the
# network and crypto files (published vectors, URLs, WinHTTP exchanges).
cd "$root"
sh tests/windows/platform_check.sh "$build/checks"
sh tests/windows/net_check.sh "$build/checks"
