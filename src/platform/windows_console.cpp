// The console side of the platform layer on Windows: stop requests from the
// console, standard input and output, the environment and the clock.
//
// A synchronous ReadFile or WriteFile on a pipe cannot be abandoned from the
// thread that waits in it, so each standard stream has a thread of its own
// that does the blocking call, and the serving thread waits on a condition
// that both that thread and a stop request signal. A stop request leaves such
// a thread blocked; the process ends soon after. The console's control
// handler runs on a thread of its own too, so it may take the lock.
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/console_write.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace orvane::platform {
namespace {

// After a stop request a write may still take what the stream takes without
// waiting. Windows cannot say ahead of a pipe write whether it will wait, so
// a write that has not finished within this grace is abandoned.
constexpr std::chrono::milliseconds kStopGrace(100);

// The most bytes one ReadFile asks for, and one WriteFile hands over.
constexpr DWORD kReadChunk = 64 * 1024;
constexpr size_t kWriteChunk = 64 * 1024;
// A console serves smaller pieces: one read from it asks for at most this
// many bytes, one WriteConsoleW is handed at most this many UTF-16 units.
constexpr DWORD kConsoleReadChunk = 16 * 1024;
constexpr size_t kConsoleChunk = 8 * 1024;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_end_on_second{false};
// The lock over the stream states below, and the condition signalled
// whenever one of them changes and when a stop request arrives. Never
// destroyed, like the states: the writer threads still wait on it while the
// process exits.
struct Shared {
  std::mutex mu;
  std::condition_variable changed;
};

Shared& Sync() {
  static Shared* shared = new Shared();
  return *shared;
}

// Standard input: the reader thread reads one piece each time ReadInput asks
// for one, so nothing is read ahead of the server's need.
struct InputState {
  bool started = false;
  bool asked = false;  // a read is wanted or under way
  bool ready = false;  // |piece| (from |used| on), or the end or an error, is there
  bool ended = false;
  DWORD error = 0;
  std::string piece;
  size_t used = 0;
};

// One standard output stream and its writer thread.
struct OutputState {
  explicit OutputState(DWORD which_stream) : which(which_stream) {}
  const DWORD which;  // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
  bool started = false;
  bool queued = false;  // |data| waits for the writer thread
  bool busy = false;    // a write is queued or under way
  DWORD error = 0;      // how the last write ended; 0 when it wrote everything
  std::string data;
};

// Never destroyed: a thread blocked in a read or write may still use them
// while the process exits.
InputState& Input() {
  static InputState* state = new InputState();
  return *state;
}

OutputState& Output(DWORD which) {
  static OutputState* out = new OutputState(STD_OUTPUT_HANDLE);
  static OutputState* err = new OutputState(STD_ERROR_HANDLE);
  return which == STD_OUTPUT_HANDLE ? *out : *err;
}

void RequestStop() {
  {
    std::lock_guard<std::mutex> lock(Sync().mu);
    if (g_stop.exchange(true) && g_end_on_second.load()) std::_Exit(1);
  }
  Sync().changed.notify_all();
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RequestStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this handler returns from
      // one of these events, so it does not return: the serving thread
      // finishes, logs and exits with status 0, or the system's own time
      // limit for the event ends the process.
      RequestStop();
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

// Starts |body| on a thread of its own; false when none can be started.
bool StartThread(unsigned(__stdcall* body)(void*), void* arg) {
  const uintptr_t thread = _beginthreadex(nullptr, 0, body, arg, 0, nullptr);
  if (thread == 0) return false;
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

unsigned __stdcall ReadLoop(void*) {
  InputState& in = Input();
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const DWORD chunk = GetConsoleMode(handle, &mode) ? kConsoleReadChunk : kReadChunk;
  std::string buffer;
  std::unique_lock<std::mutex> lock(Sync().mu);
  for (;;) {
    Sync().changed.wait(lock, [&] { return in.asked && !in.ready; });
    lock.unlock();
    buffer.resize(chunk);
    DWORD got = 0;
    SetLastError(ERROR_SUCCESS);
    const BOOL ok = ReadFile(handle, buffer.data(), chunk, &got, nullptr);
    const DWORD error = GetLastError();
    lock.lock();
    if (error == ERROR_OPERATION_ABORTED && got == 0) {
      // A console read that Ctrl+C cut short: the stop request follows on
      // its own thread; read on until it comes.
      lock.unlock();
      Sleep(10);
      lock.lock();
      continue;
    }
    in.asked = false;
    in.ready = true;
    if (ok && got > 0) {
      buffer.resize(got);
      in.piece.swap(buffer);
      in.used = 0;
    } else if (ok || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
               error == ERROR_HANDLE_EOF) {
      in.ended = true;  // the writer closed its end, or the end of a file
    } else {
      in.error = error;
    }
    const bool last = in.ended || in.error != 0;
    Sync().changed.notify_all();
    if (last) return 0;
  }
}

// Writes all of |data| to |handle|; 0, or the error that stopped it.
DWORD WriteAllTo(HANDLE handle, bool console, const std::string& data) {
  if (console) {
    // A console shows UTF-16; UTF-8 bytes would be read in its code page.
    const std::wstring wide = WideForDisplay(data);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      size_t chunk = std::min(rest.size(), kConsoleChunk);
      if (chunk < rest.size() && IS_HIGH_SURROGATE(rest[chunk - 1])) --chunk;
      DWORD written = 0;
      if (!WriteConsoleW(handle, rest.data(), static_cast<DWORD>(chunk), &written, nullptr)) {
        return GetLastError();
      }
      rest.remove_prefix(std::min<size_t>(written, chunk));
    }
    return 0;
  }
  std::string_view rest = data;
  while (!rest.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min(rest.size(), kWriteChunk));
    DWORD written = 0;
    if (!WriteFile(handle, rest.data(), chunk, &written, nullptr)) return GetLastError();
    if (written == 0) {
      Sleep(1);  // a stream in no-wait mode took nothing: try again
      continue;
    }
    rest.remove_prefix(std::min<size_t>(written, chunk));
  }
  return 0;
}

unsigned __stdcall WriteLoop(void* arg) {
  OutputState& out = *static_cast<OutputState*>(arg);
  const HANDLE handle = GetStdHandle(out.which);
  DWORD mode = 0;
  const bool console = handle != nullptr && GetConsoleMode(handle, &mode) != 0;
  std::string work;
  std::unique_lock<std::mutex> lock(Sync().mu);
  for (;;) {
    Sync().changed.wait(lock, [&] { return out.queued; });
    out.queued = false;
    work.swap(out.data);
    lock.unlock();
    const DWORD error = WriteAllTo(handle, console, work);
    work.clear();
    lock.lock();
    out.error = error;
    out.busy = false;
    Sync().changed.notify_all();
  }
}

// Hands |data| to the stream's writer thread and waits until it is written.
// A stop request ends the wait after kStopGrace; after one, a write that
// finds an earlier one still blocked is dropped at once.
WriteResult WriteAll(OutputState& out, std::string_view data, DWORD* error) {
  std::string copy(data);
  std::unique_lock<std::mutex> lock(Sync().mu);
  Sync().changed.wait(lock, [&] { return !out.busy || g_stop.load(); });
  if (out.busy) return WriteResult::kStopped;
  if (!out.started) {
    if (!StartThread(WriteLoop, &out)) {
      *error = GetLastError();
      return WriteResult::kFailed;
    }
    out.started = true;
  }
  out.data.swap(copy);
  out.queued = true;
  out.busy = true;
  Sync().changed.notify_all();
  Sync().changed.wait(lock, [&] { return !out.busy || g_stop.load(); });
  if (out.busy) Sync().changed.wait_for(lock, kStopGrace, [&] { return !out.busy; });
  if (out.busy) return WriteResult::kStopped;
  if (out.error == 0) return WriteResult::kDone;
  *error = out.error;
  return WriteResult::kFailed;
}

}  // namespace

void OpenClosedStandardStreams() {
  // A missing standard handle is null (or invalid): it is set to the null
  // device, so that reading it ends at once and writing it succeeds.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    const bool input = which == STD_INPUT_HANDLE;
    const HANDLE null_device =
        CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device != INVALID_HANDLE_VALUE) SetStdHandle(which, null_device);
  }
}

bool InputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::string_view EndOfInputKeys() { return "Ctrl-Z, Enter"; }

void InstallStopHandlers() {
  // A parent that started this process in a group of its own with Ctrl+C
  // ignored still stops it with Ctrl+Break; that choice is left as it is.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // Writing to a closed pipe is an error of the write on Windows; nothing
  // else to do for that.
}

void ReturnLargeBlocksToSystem() {
  // Nothing to set: the C runtime allocates from a Windows heap, which gives
  // every block above its virtual-memory threshold (512 KiB in a 32-bit
  // process, 1 MiB in a 64-bit one) a mapping of its own and returns it to
  // the system when it is freed. There is no knob like mallopt to turn.
}

bool StopRequested() { return g_stop.load(); }

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(Sync().mu);
  return Sync().changed.wait_for(lock, timeout, [] { return g_stop.load(); });
}

void EndOnSecondStopRequest() { g_end_on_second.store(true); }

uint64_t RaiseOpenFileLimit() {
  // Handles have no per-process limit to raise; the C runtime's descriptors
  // are not used for sockets.
  return UINT64_MAX;
}

Expected<size_t> ReadInput(char* buf, size_t capacity) {
  InputState& in = Input();
  std::unique_lock<std::mutex> lock(Sync().mu);
  for (;;) {
    if (g_stop.load()) return Fail(ErrorKind::kStopped, std::string(messages::kContextCanceled));
    if (in.ready) {
      if (in.ended) return size_t{0};
      if (in.error != 0) {
        return Fail(std::string(messages::kReadStdin) + ErrnoText(static_cast<int>(in.error)));
      }
      const size_t take = std::min(capacity, in.piece.size() - in.used);
      std::copy_n(in.piece.data() + in.used, take, buf);
      in.used += take;
      if (in.used == in.piece.size()) in.ready = false;
      return take;
    }
    if (!in.started) {
      if (!StartThread(ReadLoop, nullptr)) {
        return Fail(std::string(messages::kReadStdin) +
                    ErrnoText(static_cast<int>(GetLastError())));
      }
      in.started = true;
    }
    if (!in.asked) {
      in.asked = true;
      Sync().changed.notify_all();
    }
    Sync().changed.wait(lock);
  }
}

Expected<void> WriteStdout(std::string_view data) {
  DWORD error = 0;
  const WriteResult result = WriteAll(Output(STD_OUTPUT_HANDLE), data, &error);
  return StdoutWritten(result, [error]() -> std::string {
    // A reader that went away is "broken pipe", as elsewhere, so the log
    // line reads the same on every system.
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
      return "broken pipe";
    }
    return ErrnoText(static_cast<int>(error));
  });
}

void WriteStderr(std::string_view data) {
  DWORD error = 0;
  WriteAll(Output(STD_ERROR_HANDLE), data, &error);
}

std::string GetEnv(const char* name) {
  const std::optional<std::wstring> wide_name = WideFromUtf8(name);
  if (!wide_name) return std::string();
  std::wstring value(256, L'\0');
  for (;;) {
    // Returns the length without the terminator, or the size needed with it.
    const DWORD got =
        GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0) return std::string();
    if (got < value.size()) {
      value.resize(got);
      return Utf8FromWide(value);
    }
    value.resize(got);
  }
}

int64_t UnixSeconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // 100 ns steps since 1601-01-01; the Unix epoch is 11644473600 s later.
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10'000'000) - 11'644'473'600;
}

std::string LocalTimePrefix() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ",
                              static_cast<int>(local.wYear), static_cast<int>(local.wMonth),
                              static_cast<int>(local.wDay), static_cast<int>(local.wHour),
                              static_cast<int>(local.wMinute), static_cast<int>(local.wSecond));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace orvane::platform
