#!/usr/bin/env bash
# Soak run of the server: one server process against the sandbox Open API on
# 127.0.0.1:8012, fed 100,000 mixed lines (tool calls that create, read, list
# and delete, protocol errors, Open API errors, replies half of them
# Brotli-encoded, a few lines over the 16 MiB input limit), up to 64 answers
# outstanding. Prints a summary; exits non-zero when the server crashes, an
# answer is missing, out of order or not the expected one, the server does
# not exit with status 0 at the end of its input, or its private memory
# (RssAnon) moves by more than 1 MiB from the 10,000th request to the last.
# Not part of the test suite; builds build/tests/orvane_soak when needed.
#
#   soak.sh [--lines N] [--window N] [--oversized N] [--flat-from N] [--flat-kib N] [--seed N]
#
# --oversized 0 leaves out the lines over the input limit. Port 8012 must be
# free; beside other tests, run it in a private network namespace:
#   unshare -rn sh -c 'ip link set lo up && scripts/soak.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
has_soak() { ninja -C "$build" -t targets all 2>/dev/null | grep -q '^orvane_soak:'; }
# run-server.sh (build.sh --server) leaves build/ configured without the tests.
if [[ ! -f $build/build.ninja ]] || ! has_soak; then
  cmake -S "$root" --preset release -DORVANE_BUILD_TESTS=ON >&2
fi
if ! has_soak; then
  echo "soak.sh: $build has no orvane_soak target (configured without the tests?)" >&2
  exit 2
fi
ninja -C "$build" orvane_soak >&2
status=0
"$build/tests/orvane_soak" "$@" || status=$?
if ((status == 0)); then
  echo "soak.sh: passed"
else
  echo "soak.sh: FAILED (status $status)"
fi
exit "$status"
