#!/usr/bin/env bash
# Installs what is missing (the test packages and Node.js included), checks
# the formatting, builds with warnings as errors and runs the whole test suite
# (extra arguments go to ctest).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --with-tests --with-node
"$root/scripts/check-format.sh"
"$root/scripts/build.sh" -DORVANE_WARNINGS_AS_ERRORS=ON
cd "$root/build"
ctest --output-on-failure --timeout 600 "$@"
