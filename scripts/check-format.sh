#!/usr/bin/env bash
# Fails when a C++ file of the project differs from clang-format's layout.
#
# The tree is formatted with clang-format 14, the version Debian 12 ships
# (package clang-format; install-deps.sh --with-tests). Other major versions
# lay out some constructs differently, so with clang-format-14 missing and
# `clang-format` of another version (or none), the check prints a warning
# and is skipped (exit 0), unless ORVANE_FORMAT_STRICT=1, which makes that a
# failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
required=14

skip() {
  if [[ ${ORVANE_FORMAT_STRICT:-0} == 1 ]]; then
    printf 'check-format: error: %s (ORVANE_FORMAT_STRICT=1)\n' "$1" >&2
    exit 1
  fi
  printf 'check-format: warning: %s; format check SKIPPED (ORVANE_FORMAT_STRICT=1 makes this fail)\n' \
    "$1" >&2
  exit 0
}

tool=
for candidate in "clang-format-$required" clang-format; do
  if command -v "$candidate" >/dev/null; then
    tool=$candidate
    break
  fi
done
[[ -n $tool ]] || skip "clang-format $required is not installed (install-deps.sh --with-tests)"

# "Debian clang-format version 14.0.6", "clang-format version 17.0.1 (...)".
version=$("$tool" --version 2>&1) || true
if [[ $version =~ version\ ([0-9]+)\. ]]; then
  major=${BASH_REMATCH[1]}
else
  skip "cannot read the version of $tool from: $version"
fi
if [[ $major != "$required" ]]; then
  skip "$tool is version $major, the tree is formatted with version $required"
fi

git ls-files -- '*.cpp' '*.h' | xargs -r "$tool" --dry-run --Werror
