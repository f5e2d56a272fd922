#!/usr/bin/env bash
# Installs the Debian packages that building and running need, when missing.
#   install-deps.sh [--with-tests] [--with-node] [--with-clang] [--with-packaging]
#                   [--with-windows] [--with-wine] [--with-bundle] [--with-bench]
# Without options: what builds and runs the server (Boost.Beast and Asio,
# header-only, for the HTTP front; hiredis for the Redis token store) and the
# sandbox Open API (run-server.sh falls back to the sandbox, which needs
# cpp-httplib and Brotli's encoder). --with-tests adds what only the test
# suite and the format check need (redis-server and haproxy, which the token
# store's and the replicas' tests start themselves; python3-yaml and yamllint
# for the check of deploy/kubernetes/); the other options are listed below.
# Everything it prints goes to standard error: the server's standard output
# is its protocol channel, and this runs before the server starts.
set -euo pipefail
exec 1>&2

packages=(
  cmake ninja-build g++ pkg-config ca-certificates
  libcurl4-openssl-dev libssl-dev libbrotli-dev nlohmann-json3-dev libexpected-dev
  libcpp-httplib-dev libboost1.81-dev libhiredis-dev
)
# The client tests run under Node.js; the fuzzing targets need clang and its
# sanitizer and libFuzzer runtime; the Debian package is built with CPack,
# whose dependency list comes from dpkg-shlibdeps (dpkg-dev), which needs
# file(1), and its systemd unit is checked with systemd-analyze (systemd,
# which need not be running). The Windows cross build (scripts/cross-build.sh) needs the MinGW-w64
# C and C++ compilers of the posix thread model for x64 and x86, and running
# the x64 .exe here needs 64-bit Wine. The MCP Bundle is packed with an npm
# package and checked unpacked (unzip). The HTTP benchmarks
# (scripts/bench-http.sh) load the server with wrk. The server itself needs
# none of them.
for option in "$@"; do
  case $option in
    --with-tests) packages+=(libgtest-dev clang-format redis-server haproxy python3-yaml yamllint) ;;
    --with-node) command -v node >/dev/null || packages+=(nodejs npm) ;;
    --with-clang) packages+=(clang libclang-rt-14-dev) ;;
    --with-packaging) packages+=(dpkg-dev file systemd) ;;
    --with-windows)
      packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
        g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix)
      ;;
    --with-wine) packages+=(wine64) ;;
    --with-bundle)
      command -v node >/dev/null || packages+=(nodejs npm)
      packages+=(unzip)
      ;;
    --with-bench) packages+=(wrk curl) ;;
    *)
      echo "install-deps: unknown option $option" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
