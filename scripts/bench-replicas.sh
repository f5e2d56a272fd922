#!/usr/bin/env bash
# Benchmark of replicas behind a load balancer, all on loopback: calls per
# second and p50/p99 latency of tools/call (wrk with tests/bench/tools_call.lua)
# through haproxy (round robin, checked on /readyz, as in the replica tests)
# over 1, 2 and 4 replicas of orvane-mcp-server --http sharing the token
# through a redis-server (TOKEN_STORE), beside the single server without the
# proxy; the Open API is tests/bench's asynchronous stand-in on
# 127.0.0.1:8012 (orvane_bench_upstream). Prints a Markdown table. Not part of
# the test suite.
#
#   bench-replicas.sh [--duration SECONDS] [--connections "64 256"]
#
# Needs the tests built (build/), wrk (install-deps.sh --with-bench), haproxy
# and redis-server (install-deps.sh --with-tests). Port 8012 must be free;
# beside other tests, run it in a private network namespace:
#   unshare -rn sh -c 'ip link set lo up && scripts/bench-replicas.sh'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
bench=$root/tests/bench

duration=10
connections="64 256"
while (($#)); do
  case $1 in
    --duration) duration=$2 ;;
    --connections) connections=$2 ;;
    *)
      echo "bench-replicas.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift 2
done
for n in "$duration" $connections; do
  if ! [[ $n =~ ^[0-9]+$ ]] || ((n < 1 || n > 10000)); then
    echo "bench-replicas.sh: \"$n\" is not a whole number from 1 to 10000" >&2
    exit 2
  fi
done

ninja -C "$build" orvane-mcp-server orvane_bench_upstream >&2
PATH=$PATH:/usr/sbin
for tool in wrk haproxy redis-server; do
  command -v "$tool" >/dev/null || {
    echo "bench-replicas.sh: $tool is missing (scripts/install-deps.sh --with-bench --with-tests)" >&2
    exit 2
  }
done
# shellcheck source-path=SCRIPTDIR source=bench-harness.sh
source "$root/scripts/bench-harness.sh"

# A port of 127.0.0.1 that is free now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

"$build/tests/orvane_bench_upstream" --port 8012 --threads 4 >"$work/upstream.out" &
pids+=($!)
listening_at "$work/upstream.out" >/dev/null

redis_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no \
  --dir "$work" --logfile "$work/redis.log" &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  (exec 3<>"/dev/tcp/127.0.0.1/$redis_port") 2>/dev/null && break
  sleep 0.1
done

# Starts replica $1 (its own SOURCE_DIR, the shared store); appends its
# host:port to the array replicas. Its log (a line per request) is dropped
# once the start line is read.
replicas=()
start_replica() {
  mkdir -p "$work/r$1"
  chmod 700 "$work/r$1"
  mkfifo "$work/r$1.fifo"
  # The start lines kept; the rest read fast and dropped (a slow reader of
  # standard error would hold the server back).
  { sed -u 20q >"$work/r$1.log" && cat >/dev/null; } <"$work/r$1.fifo" &
  pids+=($!)
  env ENV=local APP_ID=bench APP_SECRET=bench SOURCE_DIR="$work/r$1" \
    TOKEN_STORE="redis://127.0.0.1:$redis_port" \
    "$build/orvane-mcp-server" --http 127.0.0.1:0 2>"$work/r$1.fifo" &
  pids+=($!)
  local url
  url=$(listening_at "$work/r$1.log")
  url=${url#http://}
  replicas+=("${url%/mcp}")
}

# Starts haproxy over the first $1 replicas; sets haproxy_pid and haproxy_url.
haproxy_pid=
haproxy_url=
start_haproxy() {
  local port i
  port=$(free_port)
  {
    printf 'global\n    maxconn 8192\n    nbthread 4\n'
    printf 'defaults\n    mode http\n    timeout connect 1s\n    timeout client 60s\n'
    printf '    timeout server 60s\n    timeout check 1s\n    retries 0\n'
    printf 'frontend mcp\n    bind 127.0.0.1:%s\n    default_backend replicas\n' "$port"
    printf 'backend replicas\n    balance roundrobin\n    option httpchk\n'
    printf '    http-check send meth GET uri /readyz ver HTTP/1.1 hdr Host 127.0.0.1\n'
    printf '    http-check expect status 200\n'
    printf '    default-server check inter 100ms fall 1 rise 1\n'
    for ((i = 0; i < $1; i++)); do printf '    server r%d %s\n' "$i" "${replicas[$i]}"; done
  } >"$work/haproxy.cfg"
  haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.out" 2>&1 &
  haproxy_pid=$!
  pids+=("$haproxy_pid")
  for ((i = 0; i < 100; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  sleep 0.5 # the first checks
  haproxy_url="http://127.0.0.1:$port/mcp"
}

for i in 0 1 2 3; do start_replica "$i"; done

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "wrk $(wrk -v 2>&1 | head -1 | cut -d' ' -f2), $(haproxy -v | head -1 | cut -d' ' -f1-3)," \
  "redis-server $(redis-server --version | grep -o 'v=[^ ]*' | cut -d= -f2), ${duration} s per run," \
  "everything on one machine"
echo
echo "| connections | setup | calls/s | p50 | p99 | bad answers |"
echo "|---:|---|---:|---:|---:|---:|"
for c in $connections; do
  for setup in 0 1 2 4; do
    if ((setup == 0)); then
      url="http://${replicas[0]}/mcp" name="one server, no proxy"
    else
      start_haproxy "$setup"
      url=$haproxy_url
      name="haproxy, $setup replicas"
      ((setup > 1)) || name="haproxy, 1 replica"
    fi
    result=$(run_wrk "$setup-$c" "$c" "$url" mcp)
    printf '| %s | %s | %s | %s µs | %s µs | %s |\n' "$c" "$name" "$(field "$result" rps)" \
      "$(field "$result" p50_us)" "$(field "$result" p99_us)" \
      "$(($(field "$result" bad) + $(field "$result" errors)))"
    if [[ -n $haproxy_pid ]]; then
      kill "$haproxy_pid"
      wait "$haproxy_pid" 2>/dev/null || true
      haproxy_pid=
    fi
  done
done
