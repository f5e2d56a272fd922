#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer into build-tsan/ and runs them:
# the tests of what many threads share (the token source, the Open API
# client, the fake exchange) call from hundreds of threads at once, and a
# data race among them is reported and fails the run even when the calls
# happened to come out right.
#   thread-sanitize.sh [gtest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"

"$root/scripts/install-deps.sh" --with-tests
cmake -S "$root" --preset tsan >/dev/null
ninja -C "$build" -j "${ORVANE_JOBS:-2}" orvane_unit_tests

export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
cd "$build"
exec ./tests/orvane_unit_tests "$@"
