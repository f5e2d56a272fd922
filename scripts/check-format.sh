#!/usr/bin/env bash
# Fails when a C++ file of the project differs from clang-format's layout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -- '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror
