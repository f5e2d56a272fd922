#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for a while,
# starting from its seed corpus in fuzz/corpus/<target>/.
#   fuzz.sh [seconds per target, default 30] [target...]
# New inputs go to build-fuzz/corpus/<target>/ (the seeds stay as they are);
# a crash, leak, time-out or sanitizer report leaves its input in
# build-fuzz/artifacts/ and makes the script exit non-zero, after the other
# targets ran. Each target's executions and coverage are printed at its end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${1:-30}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_message fuzz_shape fuzz_envelope fuzz_brotli_reply fuzz_cursor)
fi
[[ $seconds =~ ^[0-9]+$ ]] || { echo "fuzz: seconds must be a whole number" >&2; exit 2; }

# The longest input each target gets: a line or a body large enough for deep
# nesting and long strings, yet small enough to keep the runs fast.
max_len() {
  case $1 in
    fuzz_cursor) echo 4096 ;;
    fuzz_brotli_reply) echo 65536 ;;
    *) echo 16384 ;;
  esac
}

# Extra options of a target: the dispatcher logs every call on standard
# error, which only slows the run (sanitizer reports still reach the log).
extra_options() {
  case $1 in
    fuzz_message) echo -close_fd_mask=2 ;;
  esac
}

"$root/scripts/install-deps.sh" --with-clang
cmake -S "$root" --preset fuzz >/dev/null
ninja -C "$build" -j "${ORVANE_JOBS:-2}" "${targets[@]}"

export ASAN_OPTIONS="halt_on_error=1:print_stacktrace=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
mkdir -p "$build/artifacts"
failed=()
summary=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  log="$build/$t.log"
  mkdir -p "$corpus"
  echo "fuzz: $t for ${seconds}s" >&2
  status=0
  "$build/fuzz/$t" "$corpus" "$root/fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=512 -max_len="$(max_len "$t")" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" $(extra_options "$t") \
    >"$log" 2>&1 || status=$?
  # libFuzzer's last status line: "#RUNS DONE cov: N ft: N corp: ..." (or the
  # line before the crash), and its executions count.
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=("$(printf '%-18s %s  executions %s  %s' "$t" \
    "$( ((status == 0)) && echo ok || echo FAILED)" "${runs:-?}" "$last")")
  if ((status != 0)); then
    failed+=("$t")
    echo "fuzz: $t failed (status $status); its log: $log" >&2
    grep -E -A40 '^==[0-9]+==ERROR|runtime error|^SUMMARY|deadly signal|Test unit written' "$log" | head -n 80 >&2 || true
  fi
done

printf '%s\n' "${summary[@]}" >&2
if ((${#failed[@]} > 0)); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
