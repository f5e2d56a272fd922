// Checks of the Windows platform layer, run as a Windows program (under wine
// here: tests/windows/platform_check.sh builds and drives it). Plain checks
// and an exit status, no test framework.
//
//   platform_check.exe         files, locks, paths, folders, environment and clock;
//                              exit 0 when all hold
//   platform_check.exe echo    copies standard input to standard output through
//                              ReadInput and WriteStdout until the input ends
//   platform_check.exe read    waits in ReadInput for a stop request (Ctrl+C)
//   platform_check.exe write   writes to standard output until a write blocks,
//                              then waits for a stop request to abandon it
//   platform_check.exe lock    waits for a file lock that another holder keeps,
//                              until a stop request ends the wait
// In the last three, "ready" on standard error says the wait has begun, and the
// outcome is the last line on standard error; exit 0 when it is the expected
// one.
#include <windows.h>
// After windows.h:
#include <sddl.h>
// windows.h names ReplaceFileW "ReplaceFile"; here that is platform::ReplaceFile.
#undef ReplaceFile

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace {

using namespace std::chrono_literals;
using orvane::ErrorKind;
using orvane::platform::FileLock;
// The kind of error a read or a lock gave; none when it succeeded.
using Outcome = std::optional<ErrorKind>;
using Clock = std::chrono::steady_clock;
namespace platform = orvane::platform;

int g_failures = 0;

void Check(bool ok, const char* what, int line, const std::string& detail = "") {
  if (ok) return;
  ++g_failures;
  std::fprintf(stderr, "FAILED (line %d): %s%s%s\n", line, what, detail.empty() ? "" : ": ",
               detail.c_str());
}
#define CHECK(cond) Check((cond), #cond, __LINE__)
#define CHECK_MSG(cond, detail) Check((cond), #cond, __LINE__, (detail))

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A fresh folder under the temporary folder, with a name outside ASCII so
// that every path below it goes through the UTF-8 conversion.
std::string MakeScratchFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::string base = platform::Utf8FromWide(std::wstring_view(temp, n));
  base += "orvane-check-\xC3\xBC\xE2\x9C\x93-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryW(platform::WideFromUtf8(base)->c_str(), nullptr);
  return base;
}

std::wstring W(const std::string& path) { return *platform::WideFromUtf8(path); }

// The names in |folder|, "." and ".." left out.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(W(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = platform::Utf8FromWide(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Removes |folder| and what it holds (one level of subfolders).
void RemoveTree(const std::string& folder) {
  for (const std::string& name : Names(folder)) {
    const std::wstring path = W(folder + "\\" + name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) RemoveTree(folder + "\\" + name);
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  }
  RemoveDirectoryW(W(folder).c_str());
}

bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string Read(const std::string& path, Outcome* status, size_t max = 1 << 20) {
  const orvane::Expected<std::string> read = platform::ReadWholeFile(path, max);
  *status = read ? std::nullopt : Outcome(read.error().kind);
  return read ? *read : read.error().text;
}

// Takes the lock at |path| into |*lock|; |*err| says why not.
Outcome Lock(const std::string& path, std::chrono::milliseconds timeout, FileLock* lock,
             std::string* err) {
  orvane::Expected<FileLock> locked = FileLock::Acquire(path, timeout);
  if (!locked) {
    *lock = FileLock();
    *err = locked.error().text;
    return locked.error().kind;
  }
  *lock = std::move(*locked);
  return std::nullopt;
}

void CheckEnvironmentAndClock() {
  // Text outside ASCII, one character outside the basic plane.
  const std::string value = "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9D\x84\x9E";
  SetEnvironmentVariableW(L"ORVANE_CHECK_VAR", W(value).c_str());
  CHECK(platform::GetEnv("ORVANE_CHECK_VAR") == value);
  const std::string long_value(5000, 'x');  // longer than the first buffer
  SetEnvironmentVariableW(L"ORVANE_CHECK_VAR", W(long_value).c_str());
  CHECK(platform::GetEnv("ORVANE_CHECK_VAR") == long_value);
  SetEnvironmentVariableW(L"ORVANE_CHECK_VAR", nullptr);
  CHECK(platform::GetEnv("ORVANE_CHECK_VAR").empty());

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t unix = platform::UnixSeconds();
  CHECK_MSG(unix >= now - 2 && unix <= now + 2,
            std::to_string(unix) + " vs " + std::to_string(now));

  SYSTEMTIME before{};
  GetLocalTime(&before);
  const std::string prefix = platform::LocalTimePrefix();
  char expected_day[16];
  std::snprintf(expected_day, sizeof expected_day, "%04d/%02d/%02d ", before.wYear, before.wMonth,
                before.wDay);
  CHECK_MSG(prefix.size() == 20, prefix);
  bool shape = prefix.size() == 20;
  for (size_t i = 0; shape && i < prefix.size(); ++i) {
    const char c = prefix[i];
    if (i == 4 || i == 7)
      shape = c == '/';
    else if (i == 13 || i == 16)
      shape = c == ':';
    else if (i == 10 || i == 19)
      shape = c == ' ';
    else
      shape = c >= '0' && c <= '9';
  }
  CHECK_MSG(shape, prefix);
  CHECK_MSG(prefix.compare(0, 11, expected_day) == 0 || before.wHour == 23, prefix);
  char expected_hour[4];
  std::snprintf(expected_hour, sizeof expected_hour, "%02d:", before.wHour);
  CHECK_MSG(prefix.compare(11, 3, expected_hour) == 0 || before.wMinute == 59, prefix);

  const std::string text = platform::ErrnoText(ERROR_FILE_NOT_FOUND);
  CHECK_MSG(!text.empty() && text[0] >= 'a' && text[0] <= 'z', text);
  CHECK_MSG(text.back() != '.' && text.back() != '\n' && text.back() != '\r', text);
}

void CheckReadAndReplace(const std::string& dir) {
  const std::string path = dir + "\\access_token.json";
  Outcome status;
  std::string got = Read(path, &status);
  CHECK_MSG(status == ErrorKind::kNotFound, got);
  CHECK_MSG(Contains(got, "open " + path + ": "), got);
  got = Read(dir + "\\missing\\access_token.json", &status);
  CHECK_MSG(status == ErrorKind::kNotFound, got);
  CHECK(!platform::StampOf(path));

  // Bytes that a text mode would change: CR LF, a lone LF, Ctrl+Z, NUL.
  const std::string first("one\r\ntwo\nthree\x1A\0four", 19);
  auto saved = platform::ReplaceFile(path, first, 0600);
  CHECK_MSG(saved.has_value(), saved ? "" : saved.error().text);
  CHECK(Read(path, &status) == first && status == std::nullopt);
  const auto stamp1 = platform::StampOf(path);
  CHECK(stamp1.has_value());
  CHECK(stamp1 && stamp1->size == first.size());
  CHECK(stamp1 == platform::StampOf(path));  // nothing changed, same stamp
  // The stamp that the replace gave is the file's, taken before the move.
  CHECK(saved && stamp1 == *saved);

  // Owner only: a protected list with one entry, for this process's user.
  // Wine keeps no access lists (it turns them into Unix mode bits and makes
  // one up when asked), so there is nothing to read back under wine.
  if (RunsUnderWine()) {
    std::fprintf(stderr, "SKIPPED the access list of a new file: wine keeps none\n");
  } else {
    DWORD size = 0;
    GetFileSecurityW(W(path).c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<char> descriptor(size);
    wchar_t* sddl = nullptr;
    std::string text;
    if (size > 0 &&
        GetFileSecurityW(W(path).c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size,
                         &size) &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
      text = platform::Utf8FromWide(sddl);
      LocalFree(sddl);
    }
    size_t entries = 0;
    for (size_t at = text.find("(A;"); at != std::string::npos; at = text.find("(A;", at + 1)) {
      ++entries;
    }
    CHECK_MSG(text.rfind("D:P", 0) == 0 && entries == 1, text);
  }

  // A replace makes a new file: the stamp changes even with the same size.
  const std::string second(first.size(), 'x');
  saved = platform::ReplaceFile(path, second, 0600);
  CHECK_MSG(saved.has_value(), saved ? "" : saved.error().text);
  CHECK(Read(path, &status) == second);
  const auto stamp2 = platform::StampOf(path);
  CHECK(stamp2 && stamp1 && !(*stamp2 == *stamp1));
  CHECK(saved && stamp2 == *saved);
  // Even with the old modification time it is told apart, by its file index.
  {
    const int64_t ticks = stamp1->modified_ns / 100 + 116'444'736'000'000'000;
    FILETIME old_time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const HANDLE file = CreateFileW(W(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, nullptr, &old_time));
    CloseHandle(file);
    const auto stamp3 = platform::StampOf(path);
    CHECK(stamp3 && stamp3->modified_ns == stamp1->modified_ns && stamp3->size == stamp1->size);
    CHECK(stamp3 && !(*stamp3 == *stamp1));
  }

  // Large content, in many chunks.
  std::string large(3 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + (i >> 11));
  saved = platform::ReplaceFile(path, large, 0600);
  CHECK_MSG(saved.has_value(), saved ? "" : saved.error().text);
  CHECK(Read(path, &status, large.size()) == large);
  got = Read(path, &status, large.size() - 1);
  CHECK_MSG(status == ErrorKind::kTooLarge, got);
  CHECK_MSG(got == "read " + path + ": larger than " + std::to_string(large.size() - 1) + " bytes",
            got);

  // No temporary file is left behind.
  const std::vector<std::string> names = Names(dir);
  CHECK_MSG(names.size() == 1 && names[0] == "access_token.json",
            std::to_string(names.size()) + " names");
}

void CheckFoldersAndDevices(const std::string& dir) {
  Outcome status;
  std::string got = Read(dir, &status);
  CHECK_MSG(status == ErrorKind::kNotRegular, got);
  CHECK_MSG(got == "open " + dir + ": not a regular file (folder)", got);
  got = Read("NUL", &status);
  CHECK_MSG(status == ErrorKind::kNotRegular, got);
  CHECK_MSG(Contains(got, "not a regular file"), got);

  // An empty folder in the file's place gives way; one with content stays.
  const std::string path = dir + "\\in_the_way.json";
  CreateDirectoryW(W(path).c_str(), nullptr);
  auto saved = platform::ReplaceFile(path, "fresh", 0600);
  CHECK_MSG(saved.has_value(), saved ? "" : saved.error().text);
  CHECK(Read(path, &status) == "fresh");
  DeleteFileW(W(path).c_str());
  CreateDirectoryW(W(path).c_str(), nullptr);
  CloseHandle(CreateFileW(W(path + "\\keep").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  saved = platform::ReplaceFile(path, "fresh", 0600);
  CHECK(!saved.has_value());
  CHECK_MSG(!saved && saved.error().text.rfind("rename " + path + ": ", 0) == 0,
            saved ? "" : saved.error().text);
  CHECK(GetFileAttributesW(W(path + "\\keep").c_str()) != INVALID_FILE_ATTRIBUTES);
  for (const std::string& name : Names(dir)) {
    CHECK_MSG(!Contains(name, ".tmp-"), name);  // no temporary file left
  }
  RemoveTree(path);
}

void CheckLinks(const std::string& dir) {
  const std::string target = dir + "\\target.json";
  const std::string link = dir + "\\link.json";
  auto saved = platform::ReplaceFile(target, "target", 0600);
  CHECK(saved.has_value());
  // Wine 8 reports success without making a link: check that one is there.
  if (!CreateSymbolicLinkW(W(link).c_str(), W(target).c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW(W(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "SKIPPED symbolic links: none can be made here\n");
    DeleteFileW(W(target).c_str());
    return;
  }
  Outcome status;
  std::string got = Read(link, &status);
  CHECK_MSG(status == ErrorKind::kNotRegular, got);
  CHECK_MSG(got == "open " + link + ": symbolic link, not followed", got);
  FileLock lock;
  std::string err;
  CHECK(Lock(link, 0ms, &lock, &err) == ErrorKind::kOther);
  CHECK_MSG(Contains(err, "link.json"), err);
  // The link itself is replaced, never its target.
  saved = platform::ReplaceFile(link, "fresh", 0600);
  CHECK_MSG(saved.has_value(), saved ? "" : saved.error().text);
  CHECK(Read(link, &status) == "fresh" && status == std::nullopt);
  CHECK(Read(target, &status) == "target");
  DeleteFileW(W(link).c_str());
  DeleteFileW(W(target).c_str());
}

void CheckLocks(const std::string& dir) {
  const std::string path = dir + "\\cache.lock";
  FileLock first;
  std::string err;
  CHECK_MSG(Lock(path, 0ms, &first, &err) == std::nullopt, err);
  CHECK(first.held());
  CHECK(GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES);

  // A second holder in the same process contends like another process.
  FileLock second;
  CHECK(Lock(path, 0ms, &second, &err) == ErrorKind::kTimedOut);
  CHECK(!second.held());
  CHECK_MSG(err == "lock " + path + ": still held by another process after 0 ms", err);
  auto start = Clock::now();
  CHECK(Lock(path, 250ms, &second, &err) == ErrorKind::kTimedOut);
  const auto waited = Clock::now() - start;
  CHECK(waited >= 250ms && waited < 1500ms);

  // Moving hands the lock on; the moved-from object releases nothing.
  FileLock moved(std::move(first));
  CHECK(!first.held() && moved.held());
  CHECK(Lock(path, 0ms, &second, &err) == ErrorKind::kTimedOut);

  // A waiter gets the lock once the holder lets go.
  start = Clock::now();
  Outcome waited_status = ErrorKind::kOther;
  Clock::time_point acquired_at;
  std::thread waiter([&] {
    FileLock third;
    std::string third_err;
    waited_status = Lock(path, 5000ms, &third, &third_err);
    acquired_at = Clock::now();
  });
  std::this_thread::sleep_for(300ms);
  moved = FileLock();
  waiter.join();
  CHECK(waited_status == std::nullopt);
  CHECK(acquired_at - start >= 300ms && acquired_at - start < 2000ms);
  CHECK(Lock(path, 0ms, &second, &err) == std::nullopt);
  second = FileLock();
  CHECK(GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES);  // the file stays

  // Where no regular lock file can be had.
  for (const std::string& bad : {dir + "\\missing\\x.lock", dir}) {
    FileLock none;
    CHECK_MSG(Lock(bad, 100ms, &none, &err) == ErrorKind::kOther, bad);
    CHECK(!none.held());
    CHECK_MSG(Contains(err, bad), err);
  }
  DeleteFileW(W(path).c_str());
}

void CheckJoinPath(const std::string& dir) {
  const struct {
    const char* dir;
    const char* joined;
  } cases[] = {
      {"", "access_token.json"},
      {"dir", "dir/access_token.json"},
      {"C:\\dir", "C:\\dir/access_token.json"},
      {"C:/a/./b/../dir/", "C:/a/dir/access_token.json"},
      {"/dir//x/", "/dir/x/access_token.json"},
      // A share keeps its two separators, either way round.
      {"\\\\server\\share\\dir", "\\\\server\\share\\dir/access_token.json"},
      {"//server/share/dir", "//server/share/dir/access_token.json"},
      {"//server//share/./dir/", "//server/share/dir/access_token.json"},
      // A device keeps its "\\.\" or "//./".
      {"\\\\.\\C:\\dir", "\\\\.\\C:\\dir/access_token.json"},
      {"//./C:/dir", "//./C:/dir/access_token.json"},
      // Under "\\?\" every character is a name's: joined with "\", never cleaned.
      {"\\\\?\\C:\\dir", "\\\\?\\C:\\dir\\access_token.json"},
      {"\\\\?\\C:\\dir\\", "\\\\?\\C:\\dir\\access_token.json"},
      {"\\\\?\\C:\\a/../b", "\\\\?\\C:\\a/../b\\access_token.json"},
      {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share\\access_token.json"},
  };
  for (const auto& c : cases) {
    const std::string joined = platform::JoinPath(c.dir, "access_token.json");
    CHECK_MSG(joined == c.joined, std::string(c.dir) + " gave " + joined);
  }
  // A path under "\\?\" that the join made names the file the system finds.
  const std::string path = platform::JoinPath("\\\\?\\" + dir, "verbatim.json");
  auto saved = platform::ReplaceFile(path, "verbatim", 0600);
  CHECK_MSG(saved.has_value(), saved ? "" : saved.error().text);
  Outcome status;
  CHECK(Read(dir + "\\verbatim.json", &status) == "verbatim" && status == std::nullopt);
  DeleteFileW(W(dir + "\\verbatim.json").c_str());
}

void CheckInspectFolder(const std::string& dir) {
  // Ownership and others' rights come from access lists, which are not read.
  platform::FolderInfo info = platform::InspectFolder(dir);
  CHECK_MSG(info.exists && info.is_folder && info.writable, info.error);
  CHECK(!info.writable_by_others && !info.owned_by_other_user);
  CHECK_MSG(info.absolute == dir, info.absolute);
  info = platform::InspectFolder("");
  CHECK_MSG(info.exists && info.is_folder, info.error);
  CHECK_MSG(!info.absolute.empty(), info.absolute);

  const std::string file = dir + "\\file.json";
  auto saved = platform::ReplaceFile(file, "x", 0600);
  CHECK(saved.has_value());
  info = platform::InspectFolder(file);
  CHECK(info.exists && !info.is_folder && !info.writable);
  DeleteFileW(W(file).c_str());

  const std::string missing = dir + "\\missing";
  info = platform::InspectFolder(missing);
  CHECK(!info.exists && !info.is_folder && !info.writable);
  CHECK_MSG(Contains(info.error, "stat " + missing + ": "), info.error);
}

int CheckFiles() {
  CheckEnvironmentAndClock();
  const std::string dir = MakeScratchFolder();
  CheckReadAndReplace(dir + "");
  CheckFoldersAndDevices(dir);
  CheckLinks(dir);
  CheckLocks(dir);
  CheckJoinPath(dir);
  CheckInspectFolder(dir);
  RemoveTree(dir);
  std::fprintf(stderr, g_failures == 0 ? "all checks passed\n" : "%d checks failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}

int Echo() {
  platform::InstallStopHandlers();
  char buf[1000];  // smaller than what arrives at once, so pieces are split
  for (;;) {
    const orvane::Expected<size_t> got = platform::ReadInput(buf, sizeof buf);
    if (got && *got > 0) {
      if (auto written = platform::WriteStdout(std::string_view(buf, *got)); !written) {
        platform::WriteStderr(written.error().text + "\n");
        return 1;
      }
      continue;
    }
    if (got) {
      platform::WriteStderr("end of input\n");
      return 0;
    }
    if (got.error().kind == ErrorKind::kStopped) {
      platform::WriteStderr("stopped\n");
      return 1;
    }
    platform::WriteStderr("error: " + got.error().text + "\n");
    return 1;
  }
}

int WaitInRead() {
  platform::InstallStopHandlers();
  platform::WriteStderr("ready\n");
  char buf[100];
  const orvane::Expected<size_t> got = platform::ReadInput(buf, sizeof buf);
  const bool stopped = !got && got.error().kind == ErrorKind::kStopped &&
                       got.error().text == "context canceled" && platform::StopRequested();
  // Written after the stop: standard error takes it without waiting.
  platform::WriteStderr(stopped ? "read: stopped\n" : "read: not stopped\n");
  return stopped ? 0 : 1;
}

int WaitInWrite() {
  platform::InstallStopHandlers();
  platform::WriteStderr("ready\n");
  // Nobody reads the pipe: it fills, and a write waits until Ctrl+C.
  const std::string piece(64 * 1024, 'w');
  for (int i = 0; i < 10000; ++i) {
    const auto start = Clock::now();
    auto written = platform::WriteStdout(piece);
    if (!written) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      // The stop ended a write that had waited, not one that began after it.
      const bool canceled = written.error().kind == ErrorKind::kStopped &&
                            written.error().text == "write /dev/stdout: context canceled" &&
                            platform::StopRequested() && waited >= 300ms;
      platform::WriteStderr("write: " + written.error().text + " after " +
                            std::to_string(waited.count()) + " ms\n");
      return canceled ? 0 : 1;
    }
  }
  platform::WriteStderr("write: never blocked\n");
  return 1;
}

int WaitForLock() {
  platform::InstallStopHandlers();
  const std::string dir = MakeScratchFolder();
  const std::string path = dir + "\\wait.lock";
  // The holder stands for another server; in one process the two contend
  // like two processes do.
  FileLock holder, waiter;
  std::string err;
  if (Lock(path, 0ms, &holder, &err) != std::nullopt) {
    platform::WriteStderr("lock: not held: " + err + "\n");
    return 1;
  }
  platform::WriteStderr("ready\n");
  const auto start = Clock::now();
  const Outcome status = Lock(path, 60000ms, &waiter, &err);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // The stop ended a wait that had gone on, with its own status and text.
  const bool stopped = status == ErrorKind::kStopped && platform::StopRequested() &&
                       !waiter.held() && err == "lock " + path + ": context canceled" &&
                       waited >= 300ms;
  platform::WriteStderr((stopped ? "lock: stopped" : "lock: not stopped: " + err) + " after " +
                        std::to_string(waited.count()) + " ms\n");
  holder = FileLock();
  RemoveTree(dir);
  return stopped ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode.empty()) return CheckFiles();
  if (mode == "echo") return Echo();
  if (mode == "read") return WaitInRead();
  if (mode == "write") return WaitInWrite();
  if (mode == "lock") return WaitForLock();
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
