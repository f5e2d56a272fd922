#!/usr/bin/env bash
# Builds everything (library, server, sandbox, tests) with AddressSanitizer
# and UndefinedBehaviorSanitizer into build-asan/ and runs the whole test
# suite there. Any sanitizer report is fatal: in a test process it aborts the
# test; in a server or sandbox that a test started it aborts that child and
# its report, written to build-asan/sanitizer-reports/, fails the run.
#   sanitize.sh [--no-clients] [ctest arguments...]
# --no-clients leaves out the MCP client tests under Node.js.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"
# Tests that bound the server's resident memory check those bounds only in a
# plain build (the sanitizers' shadow memory and quarantine multiply it); the
# rest of what they check runs here too.
ctest_args=()
if [[ "${1:-}" == "--no-clients" ]]; then
  ctest_args=(-LE clients)
  shift
fi

"$root/scripts/install-deps.sh" --with-tests
cmake -S "$root" --preset sanitize >/dev/null
ninja -C "$build" -j "${ORVANE_JOBS:-2}"

# Settings for the test processes themselves; the server and the sandbox
# have theirs built in. LeakSanitizer works here (it needs ptrace, which a
# few container sandboxes refuse: set ASAN_OPTIONS=detect_leaks=0 there).
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:detect_leaks=1:strict_string_checks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
cd "$build"
status=0
ctest --output-on-failure --timeout 900 "${ctest_args[@]}" "$@" || status=$?

# The client tests start the server outside the fixture that checks the
# report folder: look once more at the end.
shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]} > 0)); then
  for f in "${found[@]}"; do
    printf '==== %s\n' "$f" >&2
    cat "$f" >&2
  done
  printf 'sanitize: %d sanitizer report(s) from child processes, above\n' "${#found[@]}" >&2
  status=1
fi
exit "$status"
