# shellcheck shell=bash disable=SC2154  # bench and duration come from the script that sources this
# What the HTTP benchmarks (bench-http.sh, bench-replicas.sh) share, sourced
# by them after their options are read: the check that 127.0.0.1:8012 is
# free, a work folder and the processes started, ended on exit, the wait for
# a start line, and wrk's runs. Sets work and pids; needs bench (tests/bench)
# and duration (seconds per run).
me=${0##*/}

if (exec 3<>/dev/tcp/127.0.0.1/8012) 2>/dev/null; then
  echo "$me: 127.0.0.1:8012 is in use (run it in a private network namespace)" >&2
  exit 2
fi
# Every connection is a descriptor, in this shell's children too.
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits (10 s at most) for a line "listening on URL" in the file $1, and
# prints URL ("http://..." or "127.0.0.1:PORT").
listening_at() {
  local i
  for ((i = 0; i < 100; i++)); do
    if grep -q 'listening on ' "$1" 2>/dev/null; then
      grep -m1 -o 'listening on [^ ]*' "$1" | cut -d' ' -f3
      return
    fi
    sleep 0.1
  done
  echo "$me: no start line in $1:" >&2
  head -c 4000 "$1" >&2
  exit 1
}

# wrk at $2 connections against the URL $3 in the mode $4 (mcp, direct) for
# $duration s; $1 names the run. Prints the RESULT line's fields.
run_wrk() {
  local threads=$(($2 < 4 ? $2 : 4))
  wrk -t "$threads" -c "$2" -d "${duration}s" --timeout 30s -s "$bench/tools_call.lua" "$3" -- "$4" \
    >"$work/wrk-$1.out" 2>&1 || true
  grep -m1 '^RESULT' "$work/wrk-$1.out" | cut -d' ' -f2- || {
    echo "$me: wrk gave no result for $1:" >&2
    cat "$work/wrk-$1.out" >&2
    exit 1
  }
}
# The field $2 of a RESULT line $1 ("rps=... p50_us=...").
field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k {print $2}'; }
