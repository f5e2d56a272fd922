#!/usr/bin/env bash
# Runs the Orvane MCP server on standard input and output, as an MCP client
# starts it. Installs what the build needs and builds first.
#
# Without APP_ID it runs against a local sandbox of the Open API: it starts
# build/orvane-mock-openapi on 127.0.0.1:8012 (or reuses a sandbox already
# running there), runs the server with ENV=local and the sandbox credentials,
# and stops the sandbox it started when the server exits. With APP_ID (and
# APP_SECRET) set, the server runs against the configured Open API; ENV and
# SOURCE_DIR are passed through.
#
# Standard output carries the MCP protocol and nothing else: everything this
# script and its helpers say goes to standard error. The exit status is the
# server's.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
server="$root/build/orvane-mcp-server"
sandbox="$root/build/orvane-mock-openapi"
sandbox_port=8012
sandbox_app_id=sandbox-app
sandbox_secret=sandbox-secret

say() { printf 'run-server: %s\n' "$*" >&2; }

# Neither may read the client's input nor write to its output.
"$root/scripts/install-deps.sh" </dev/null >&2
"$root/scripts/build.sh" --server </dev/null >&2

if [[ -n "${APP_ID:-}" ]]; then
  exec "$server"
fi

# True when something accepts connections on the sandbox port.
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$sandbox_port") 2>/dev/null; }

# True when the program on the sandbox port grants a token to the sandbox
# credentials, that is when it is a sandbox we can use.
is_sandbox() (
  body="{\"app_id\":\"$sandbox_app_id\",\"secret_key\":\"$sandbox_secret\"}"
  exec 2>/dev/null 3<>"/dev/tcp/127.0.0.1/$sandbox_port" || exit 1
  printf 'POST /open/v1/access_token HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$sandbox_port" "${#body}" "$body" >&3
  reply=$(timeout 5 cat <&3) || true
  [[ $reply == *'"code":0'* && $reply == *'"access_token"'* ]]
)

cache_root=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
source_dir="${cache_root:-${TMPDIR:-/tmp}}/orvane-mcp-sandbox"
mkdir -p "$source_dir"
chmod 700 "$source_dir"
# A token cached against an earlier sandbox means nothing to this one, which
# keeps its tokens in memory: let the server fetch a fresh one.
rm -f "$source_dir/access_token.json"
sandbox_log="$source_dir/sandbox.log"

sandbox_pid=
server_pid=
cleanup() {
  if [[ -n $sandbox_pid ]]; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

if port_open; then
  if ! is_sandbox; then
    say "port $sandbox_port on 127.0.0.1 is taken by a program that is not the sandbox Open API;" \
      "stop it, or set APP_ID and APP_SECRET to use the real Open API"
    exit 1
  fi
  say "no APP_ID set: using the sandbox Open API already running on http://127.0.0.1:$sandbox_port/"
else
  "$sandbox" --port "$sandbox_port" --app-id "$sandbox_app_id" --app-secret "$sandbox_secret" \
    </dev/null >"$sandbox_log" 2>&1 &
  sandbox_pid=$!
  for ((i = 0; i < 100; i++)); do
    port_open && break
    if ! kill -0 "$sandbox_pid" 2>/dev/null; then
      sandbox_pid=
      say "the sandbox Open API did not start; its log: $sandbox_log"
      tail -n 5 "$sandbox_log" >&2 || true
      exit 1
    fi
    sleep 0.1
  done
  if ! port_open; then
    say "the sandbox Open API does not accept connections; its log: $sandbox_log"
    exit 1
  fi
  say "no APP_ID set: started the sandbox Open API on http://127.0.0.1:$sandbox_port/" \
    "(app id $sandbox_app_id, log $sandbox_log); set APP_ID and APP_SECRET to use the real Open API"
fi

# The server runs in the background so that stop signals sent to this script
# reach it at once; its standard input stays the client's.
signalled=0
forward() {
  signalled=1
  [[ -n $server_pid ]] && kill -s "$1" "$server_pid" 2>/dev/null || true
}
trap 'forward TERM' TERM
trap 'forward INT' INT
trap 'forward HUP' HUP

ENV=local APP_ID=$sandbox_app_id APP_SECRET=$sandbox_secret SOURCE_DIR=$source_dir \
  "$server" <&0 &
server_pid=$!
while :; do
  signalled=0
  if wait "$server_pid"; then status=0; else status=$?; fi
  # A trapped signal ends the wait early: go on waiting while the server runs.
  if ((signalled)) && kill -0 "$server_pid" 2>/dev/null; then continue; fi
  break
done
exit "$status"
