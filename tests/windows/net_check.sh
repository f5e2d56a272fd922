#!/bin/sh
# Builds tests/windows/net_check.cpp with the Windows network and crypto files
# for x64 and runs it under wine64: BCrypt against published vectors (AES-192
# is expected to be refused cleanly under Wine), the URL table, and WinHTTP
# exchanges against a loopback server of its own.
# Usage: tests/windows/net_check.sh [output folder [sandbox base URL]]   (from the repository root)
set -eu

out=${1:-build-windows-check}
[ $# -gt 0 ] && shift
mkdir -p "$out/host-headers" "$out/brotli"
out=$(cd "$out" && pwd)
ln -sfn /usr/include/nlohmann "$out/host-headers/nlohmann"
ln -sfn /usr/include/tl "$out/host-headers/tl"
for c in third_party/brotli/c/common/*.c third_party/brotli/c/dec/*.c; do
  x86_64-w64-mingw32-gcc-posix -O2 -Ithird_party/brotli/c/include -c "$c" \
    -o "$out/brotli/$(basename "$c" .c).o"
done
sources="tests/windows/net_check.cpp src/http/winhttp_exchange.cpp src/http/winhttp_url.cpp
  src/http/exchange_rules.cpp src/http/reply_reader.cpp src/crypto/bcrypt_crypto.cpp
  src/text/path.cpp src/json/reader.cpp src/json/number.cpp src/json/utf8.cpp"
flags="-std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -Wno-restrict -DWIN32_LEAN_AND_MEAN -DNOMINMAX
  -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -Isrc -Itests -Ithird_party/brotli/c/include -I$out/host-headers"
# shellcheck disable=SC2086
x86_64-w64-mingw32-g++-posix $flags $sources "$out"/brotli/*.o -static -lwinhttp -lbcrypt -lws2_32 \
  -o "$out/net_check.exe"

export WINEPREFIX="${WINEPREFIX:-$out/wine}" WINEDEBUG=-all
/usr/lib/wine/wine64 "$out/net_check.exe" "$@"
