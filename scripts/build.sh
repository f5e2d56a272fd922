#!/usr/bin/env bash
# Configures and builds into build/ (the server at build/orvane-mcp-server).
#   build.sh [--server] [CMake configure arguments...]
# --server builds only the server and the sandbox, and configures without the
# tests, so a machine with only install-deps.sh's default packages (no
# GoogleTest) can build; without it the tests are configured and built too.
# Prints only to standard error.
set -euo pipefail
exec 1>&2
root=$(cd "$(dirname "$0")/.." && pwd)
targets=()
tests=ON
if [[ "${1:-}" == "--server" ]]; then
  targets=(orvane-mcp-server orvane-mock-openapi)
  tests=OFF
  shift
fi
cmake -S "$root" --preset release -DORVANE_BUILD_TESTS="$tests" "$@" >/dev/null
ninja -C "$root/build" "${targets[@]}"
