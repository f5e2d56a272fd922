#!/usr/bin/env bash
# Configures and builds everything into build/ (the server at
# build/orvane-mcp-server). Extra arguments go to CMake's configure step.
# Prints only to standard error.
set -euo pipefail
exec 1>&2
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
ninja -C "$root/build"
