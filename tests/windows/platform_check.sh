#!/bin/sh
# Builds tests/windows/platform_check.cpp in the cross builds (the CMake
# target platform_check of build-win64/ and build-win32/, configure presets
# win64 and win32 with ORVANE_WINDOWS_CHECKS=ON, so it is compiled as the
# server is): x64 runs under wine64, x86 is compiled and linked only (this
# machine cannot run 32-bit code). Then runs its checks: files, locks, paths,
# folders, environment and clock; standard input to standard output
# unchanged; Ctrl+C (SIGINT to the wine process) ending a wait in ReadInput,
# one in WriteStdout and one for a file lock.
# Usage: tests/windows/platform_check.sh [output folder]   (from the repository root)
# The output folder holds the Wine prefix (unless WINEPREFIX is set) and the
# checks' files.
set -eu

out=${1:-build-windows-check}
mkdir -p "$out"
out=$(cd "$out" && pwd)
root=$(pwd)
for arch in win32 win64; do
  cmake -S "$root" --preset $arch -DORVANE_WINDOWS_CHECKS=ON >/dev/null
  ninja -C "$root/build-$arch" -j "${ORVANE_JOBS:-2}" platform_check >&2
done

# Every function of platform.h is defined under its own name: a macro of
# windows.h (ReplaceFile for ReplaceFileW) must not rename one, or code that
# includes platform.h alone would not link.
failed=0
fail() { echo "FAILED: $*"; failed=1; }
objects=$root/build-win64/src/CMakeFiles/orvane_core.dir/platform
x86_64-w64-mingw32-nm -C --defined-only "$objects/windows_files.cpp.obj" \
  "$objects/windows_console.cpp.obj" "$objects/file_lock.cpp.obj" >"$out/symbols.txt"
for name in InstallStopHandlers ReturnLargeBlocksToSystem GetEnv UnixSeconds LocalTimePrefix \
  StopRequested ReadInput WriteStdout WriteStderr ErrnoText ReadWholeFile StampOf ReplaceFile \
  JoinPath InspectFolder FileLock::Acquire FileLock::~FileLock FileLock::FileLock "FileLock::operator="; do
  grep -qE " orvane::platform::$name(\[abi:cxx11\])?\(" "$out/symbols.txt" || fail "orvane::platform::$name is not defined"
done

export WINEPREFIX="${WINEPREFIX:-$out/wine}" WINEDEBUG=-all
# Wine names a file on disk in the locale's character set; the checks use
# names outside ASCII, which the C locale of a bare environment cannot hold.
export LC_ALL=C.UTF-8
wine="/usr/lib/wine/wine64 $root/build-win64/platform_check.exe"

echo "== files, locks, environment, clock"
$wine || fail "checks"

echo "== standard input to standard output, bytes unchanged"
printf 'a\r\nb\nc\032\000d' >"$out/in.bin"
head -c 300000 /dev/urandom >>"$out/in.bin"
$wine echo <"$out/in.bin" >"$out/out.bin" 2>"$out/echo.err" || fail "echo: $(cat "$out/echo.err")"
cmp -s "$out/in.bin" "$out/out.bin" || fail "echo: output differs from input"
grep -q "end of input" "$out/echo.err" || fail "echo: no end of input"

echo "== a reader that went away is a broken pipe"
(sleep 1; printf 'x\n'; sleep 2) | { $wine echo 2>"$out/closed.err"; } | true
grep -qx "write /dev/stdout: broken pipe" "$out/closed.err" || fail "closed: $(cat "$out/closed.err")"

# Starts "$wine MODE" in the background with standard input from |in| and
# standard output to |outp|, waits for "ready", sends SIGINT and checks that
# the process ends within 5 s with status 0.
stop_check() {
  mode=$1 in=$2 outp=$3
  $wine "$mode" <"$in" >"$outp" 2>"$out/$mode.err" &
  pid=$!
  i=0
  until grep -q ready "$out/$mode.err" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 300 ] || break
    sleep 0.1
  done
  sleep 3  # let the wait begin (the write fills the pipe first)
  kill -INT "$pid" || fail "$mode: ended before the stop request"
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do
    i=$((i + 1))
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$mode: still running 5 s after the stop request"
    kill -KILL "$pid"
  fi
  status=0
  wait "$pid" || status=$?
  cat "$out/$mode.err"
  [ "$status" -eq 0 ] || fail "$mode: exit status $status"
}

echo "== Ctrl+C ends a wait in ReadInput"
rm -f "$out/stdin.fifo" "$out/stdout.fifo"
mkfifo "$out/stdin.fifo" "$out/stdout.fifo"
sleep 120 >"$out/stdin.fifo" &  # a writer that never writes
writer=$!
stop_check read "$out/stdin.fifo" /dev/null
kill "$writer" 2>/dev/null || true

echo "== Ctrl+C ends a wait in WriteStdout"
# shellcheck disable=SC2217 # the point: a reader that never reads
sleep 120 <"$out/stdout.fifo" &
reader=$!
stop_check write /dev/null "$out/stdout.fifo"
kill "$reader" 2>/dev/null || true

echo "== Ctrl+C ends a wait for a file lock that another holder keeps"
stop_check lock /dev/null /dev/null

echo "== Ctrl+C typed at a console ends a wait in ReadInput"
# script(1) gives wine a terminal, so standard input and error are a console.
# It runs the command with $SHELL -c: "exec" puts wine in the shell's place,
# or a shell that stays (dash does) gets the terminal's SIGINT too and ends
# with status 130 whatever wine does.
if command -v script >/dev/null; then
  status=0
  (sleep 4; printf '\003'; sleep 3) |
    script -qec "exec $wine read" /dev/null >"$out/console.out" 2>&1 || status=$?
  tr -d '\r' <"$out/console.out" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' >"$out/console.txt"
  cat "$out/console.txt"
  if [ "$status" -ne 0 ] || ! grep -q "read: stopped" "$out/console.txt"; then
    fail "console: exit status $status"
  fi
else
  echo "SKIPPED: no script(1) here"
fi

[ $failed -eq 0 ] && echo "platform checks passed"
exit $failed
