#!/usr/bin/env bash
# Configures and builds into build/ (the server at build/orvane-mcp-server).
#   build.sh [--server] [CMake configure arguments...]
# --server builds only the server and the sandbox, not the tests.
# Prints only to standard error.
set -euo pipefail
exec 1>&2
root=$(cd "$(dirname "$0")/.." && pwd)
targets=()
if [[ "${1:-}" == "--server" ]]; then
  targets=(orvane-mcp-server orvane-mock-openapi)
  shift
fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
ninja -C "$root/build" "${targets[@]}"
