#!/usr/bin/env bash
# A scripted tour of the MCP server against the local sandbox Open API.
#
# It starts the server the way an MCP client does (scripts/run-server.sh,
# without APP_ID, so the sandbox runs too), then speaks MCP with it over
# stdio: initialize, tools/list, create an audio task and poll it until done,
# list the public digital persons, create a video with the first of them and
# poll it until done. Each step is printed for a human to read.
#
# Needs only bash; the first run installs packages and builds, which takes a
# few minutes.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-demo.XXXXXX")
server_log="$work/server.log"
poll_seconds=1
poll_limit=60

if [[ -t 1 ]]; then
  bold=$'\e[1m' dim=$'\e[2m' red=$'\e[31m' plain=$'\e[0m'
else
  bold='' dim='' red='' plain=''
fi

step_no=0
step() {
  step_no=$((step_no + 1))
  printf '\n%s== %d. %s%s\n' "$bold" "$step_no" "$*" "$plain"
}
note() { printf '   %s\n' "$*"; }
sent() { printf '%s   -> %s%s\n' "$dim" "$(shorten "$1")" "$plain"; }
got() { printf '%s   <- %s%s\n' "$dim" "$(shorten "$1")" "$plain"; }
fail() {
  printf '\n%sdemo failed: %s%s\n' "$red" "$*" "$plain"
  if [[ -s $server_log ]]; then
    printf '%s--- last lines of the server log (%s) ---%s\n' "$dim" "$server_log" "$plain"
    tail -n 15 "$server_log"
  fi
  exit 1
}

# |text| cut to one readable line.
shorten() {
  local text=$1 limit=${2:-200}
  if ((${#text} > limit)); then text="${text:0:limit}..."; fi
  printf '%s' "$text"
}

# The first value of "key" in JSON |text|: a string's content or a number.
field() {
  local re="\"$2\":(\"([^\"]*)\"|(-?[0-9][0-9.eE+-]*)|(true|false|null))"
  [[ $1 =~ $re ]] || return 0
  printf '%s' "${BASH_REMATCH[2]}${BASH_REMATCH[3]}${BASH_REMATCH[4]}"
}

# The sandbox's work states.
status_name() {
  case $1 in
    1) echo queued ;;
    2) echo running ;;
    3) echo done ;;
    *) echo unknown ;;
  esac
}

# Preparation with visible progress: run-server.sh repeats both steps, and
# finds nothing left to do.
step "prepare: install missing packages and build (quiet when up to date)"
"$root/scripts/install-deps.sh" </dev/null
"$root/scripts/build.sh" --server </dev/null
note "built $root/build/orvane-mcp-server and $root/build/orvane-mock-openapi"

step "start the server with no APP_ID: it brings up the sandbox Open API on 127.0.0.1:8012"
coproc MCP { exec env -u APP_ID -u APP_SECRET "$root/scripts/run-server.sh" 2>"$server_log"; }
mcp_in=${MCP[1]}
mcp_out=${MCP[0]}
mcp_pid=$MCP_PID

stop_server() {
  if [[ -n ${mcp_in:-} ]]; then
    exec {mcp_in}>&-  # end of input: the server exits and the sandbox stops
    mcp_in=
  fi
  if [[ -n ${mcp_pid:-} ]]; then
    for ((i = 0; i < 50; i++)); do
      kill -0 "$mcp_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM "$mcp_pid" 2>/dev/null || true
    wait "$mcp_pid" 2>/dev/null || true
    mcp_pid=
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

request_id=0
reply=
quiet=0  # 1: do not echo the messages (repeated polls)
# Sends one JSON-RPC request and reads its answer into $reply.
rpc() {
  local method=$1 params=$2 line
  request_id=$((request_id + 1))
  local message="{\"jsonrpc\":\"2.0\",\"id\":$request_id,\"method\":\"$method\",\"params\":$params}"
  printf '%s\n' "$message" >&"$mcp_in" || fail "the server is gone"
  ((quiet)) || sent "$message"
  # The first answer may wait for the build check and the sandbox start.
  while IFS= read -r -t 120 line <&"$mcp_out"; do
    if [[ $line == *"\"id\":$request_id,"* || $line == *"\"id\":$request_id}"* ]]; then
      reply=$line
      ((quiet)) || got "$reply"
      if [[ $reply == *'"error":'* ]]; then
        fail "$method answered an error: $(field "$reply" message)"
      fi
      return 0
    fi
  done
  fail "no answer to $method"
}

notify() {
  printf '{"jsonrpc":"2.0","method":"%s"}\n' "$1" >&"$mcp_in"
  sent "{\"jsonrpc\":\"2.0\",\"method\":\"$1\"}"
}

body=
# Calls tool $1 with the arguments $2 and leaves the Open API reply in $body.
call_tool() {
  rpc tools/call "{\"name\":\"$1\",\"arguments\":$2}"
  local re='"text":"(([^"\\]|\\.)*)"'
  [[ $reply =~ $re ]] || fail "$1 gave no text"
  body=${BASH_REMATCH[1]}
  body=${body//\\\"/\"}
  [[ $reply != *'"isError":true'* ]] || fail "$1 failed: $body"
}

step "initialize"
rpc initialize '{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"orvane-demo","version":"1.0.0"}}'
note "server: $(field "$reply" name) $(field "$reply" version), protocol $(field "$reply" protocolVersion)"
notify notifications/initialized

step "tools/list"
rpc tools/list '{}'
names=$(grep -o '"name":"[^"]*"' <<<"$reply" | cut -d'"' -f4 | paste -sd' ' -)
note "$(wc -w <<<"$names") tools: $names"

step "create_audio_task: speak a short text with the sandbox voice voice-anna"
call_tool create_audio_task \
  '{"audio_man":"voice-anna","speed":1,"text":{"text":"Hello from the Orvane sandbox. This audio was made for the demo."}}'
task_id=$(field "$body" task_id)
[[ -n $task_id ]] || fail "no task_id in $body"
note "task id: $task_id"

step "get_audio_task_state: poll every ${poll_seconds}s until the task is done"
for ((n = 1; ; n++)); do
  quiet=$((n > 1))
  call_tool get_audio_task_state "{\"task_id\":\"$task_id\"}"
  status=$(field "$body" status)
  note "poll $n: status $status ($(status_name "$status"))"
  [[ $status == 3 ]] && break
  ((n < poll_limit)) || fail "the audio task is not done after $poll_limit polls"
  sleep "$poll_seconds"
done
quiet=0
full=${body#*\"full\":}
note "audio: $(field "$full" url) ($(field "$full" duration) s)"

step "list_common_dp: the public digital persons"
call_tool list_common_dp '{}'
# Each person's record starts with its first key, "audio_man_id"; its
# figures (listed before its "id") carry no "id" or "name" of their own.
marker='{"audio_man_id":'
rest=${body#*\"list\":}
first=
while [[ $rest == *"$marker"* ]]; do
  rest=${rest#*"$marker"}
  item=$marker${rest%%"$marker"*}
  note "person $(field "$item" id): $(field "$item" name), voice $(field "$item" audio_man_id)"
  first=${first:-$item}
done
person_id=$(field "$first" id)
person_voice=$(field "$first" audio_man_id)
person_figure=$(field "$first" type)
[[ -n $person_id && -n $person_voice ]] || fail "no public person to use"
note "using $person_id (figure $person_figure, voice $person_voice)"

step "create_video: $person_id speaks a line on a 1080x1920 screen with subtitles"
call_tool create_video "{\"person\":{\"id\":\"$person_id\",\"figure_type\":\"$person_figure\",\"x\":0,\"y\":480,\"width\":1080,\"height\":1920},\"audio\":{\"type\":\"tts\",\"volume\":100,\"tts\":{\"text\":[\"Welcome to the Orvane sandbox, where every video finishes in seconds.\"],\"speed\":1,\"audio_man\":\"$person_voice\"}},\"subtitle_config\":{\"show\":true},\"screen_width\":1080,\"screen_height\":1920}"
video_id=$(field "$body" data)
[[ -n $video_id ]] || fail "no video id in $body"
note "video id: $video_id"

step "video: poll every ${poll_seconds}s until the video is done"
for ((n = 1; ; n++)); do
  quiet=$((n > 1))
  call_tool video "{\"id\":\"$video_id\"}"
  status=$(field "$body" status)
  note "poll $n: status $status ($(status_name "$status")), progress $(field "$body" progress)%"
  [[ $status == 3 ]] && break
  ((n < poll_limit)) || fail "the video is not done after $poll_limit polls"
  sleep "$poll_seconds"
done
quiet=0
note "video: $(field "$body" video_url) ($(field "$body" duration) s)"

step "done: closing the server's input ends it, and the sandbox stops with it"
stop_server
note "the server and the sandbox have stopped"
