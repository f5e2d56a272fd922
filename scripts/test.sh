#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, checks the
# formatting and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --with-node
"$root/scripts/build.sh" -DORVANE_WARNINGS_AS_ERRORS=ON
"$root/scripts/check-format.sh"
cd "$root/build"
ctest --output-on-failure --timeout 600 "$@"
