// The file side of the platform layer on Windows: reading, stamping,
// replacing and locking files, joining paths and looking at folders. Paths
// arrive as UTF-8 and go to the wide functions as UTF-16. A reparse point (a
// symbolic link or a junction) at the path is never followed.
#include <windows.h>
// After windows.h:
#include <sddl.h>
// windows.h names ReplaceFileW "ReplaceFile"; here that is platform::ReplaceFile.
#undef ReplaceFile

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/file_errors.h"
#include "platform/lock_wait.h"
#include "platform/platform.h"
#include "platform/unique_handle.h"
#include "platform/windows_text.h"
#include "text/path.h"

namespace orvane::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns a handle that CreateFileW gave: closes it when it goes out of scope.
using FileHandle = UniqueHandle<HANDLE, std::intptr_t{-1}, &CloseHandle>;  // INVALID_HANDLE_VALUE
// Owns another handle, which is null when there is none (a process token).
using NullableHandle = UniqueHandle<HANDLE, nullptr, &CloseHandle>;
// Owns what LocalAlloc gave (the system's own allocations): frees it.
using LocalMemory = UniqueHandle<void*, nullptr, &LocalFree>;

// The errors that say the file, or a folder on its path, does not exist.
bool IsNotFound(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_DRIVE ||
         err == ERROR_BAD_NETPATH || err == ERROR_BAD_NET_NAME;
}

// Why what |handle| opened is not a regular file, or nullptr when it is one.
// |*link| is set when it is a symbolic link or a junction.
const char* IrregularKind(HANDLE handle, bool* link) {
  *link = false;
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      return "character device";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "unknown kind";
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return "unknown kind";
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    *link = IsReparseTagNameSurrogate(tag.ReparseTag) != 0;
    return *link ? "symbolic link" : "reparse point";
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "folder";
  return nullptr;
}

// The stamp of the file open as |handle|; nullopt when the system cannot
// tell (GetLastError() then says why).
std::optional<FileStamp> StampOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  // The last write in 100 ns steps since 1601-01-01, as nanoseconds since
  // the Unix epoch.
  const uint64_t written = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                           info.ftLastWriteTime.dwLowDateTime;
  const int64_t unix_ticks = static_cast<int64_t>(written) - 116'444'736'000'000'000;
  return FileStamp{info.dwVolumeSerialNumber,
                   (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                   (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                   unix_ticks * 100};
}

// The message for what IrregularKind found.
std::string IrregularText(const std::string& path, const char* kind, bool link) {
  return link ? LinkNotFollowed(path) : NotRegular(path, kind);
}

// Security attributes for a new file: with |mode| granting nothing to group
// and others (0600, say), a protected access list that grants the file to
// the current user alone; otherwise the folder's inherited defaults.
class CreationSecurity {
 public:
  explicit CreationSecurity(unsigned mode) : owner_only_((mode & 077) == 0) {}

  // The attributes to create with (nullptr: the defaults); false with
  // |*err| set when the access list cannot be built.
  bool Build(SECURITY_ATTRIBUTES** attributes, DWORD* err) {
    *attributes = nullptr;
    if (!owner_only_) return true;
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
      *err = GetLastError();
      return false;
    }
    const NullableHandle token(opened);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::string user_buf(size, '\0');
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user_buf.data(), size, &size)) {
      *err = GetLastError();
      return false;
    }
    TOKEN_USER user{};
    std::memcpy(&user, user_buf.data(), sizeof user);
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(user.User.Sid, &sid)) {
      *err = GetLastError();
      return false;
    }
    const LocalMemory sid_memory(sid);
    // Protected (no inherited entries), full access for the user only.
    const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      *err = GetLastError();
      return false;
    }
    descriptor_.reset(descriptor);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_.get();
    attributes_.bInheritHandle = FALSE;
    *attributes = &attributes_;
    return true;
  }

 private:
  bool owner_only_;
  LocalMemory descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// A name for the temporary file beside |path|: ".tmp-" and six letters or
// digits that differ between calls and processes.
std::wstring TemporaryName(const std::wstring& path) {
  static std::atomic<uint32_t> counter{0};
  LARGE_INTEGER ticks{};
  QueryPerformanceCounter(&ticks);
  uint64_t seed = static_cast<uint64_t>(ticks.QuadPart) ^
                  (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
                  (static_cast<uint64_t>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring name = path + L".tmp-";
  for (int i = 0; i < 6; ++i) {
    seed ^= seed >> 29;
    seed *= 0xBF58476D1CE4E5B9ull;
    seed ^= seed >> 32;
    name.push_back(kLetters[seed % 36]);
  }
  return name;
}

// The failures of a rename that another process may cause for a moment: a
// reader or a virus scanner holding the old or the new file open.
bool IsPassing(DWORD err) {
  return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
         err == ERROR_LOCK_VIOLATION;
}

// Renames |from| over |to|; 0, or the error.
DWORD RenameOver(const std::wstring& from, const std::wstring& to) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
  bool folder_removed = false;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD err = GetLastError();
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (!folder_removed && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // An empty folder in the file's place holds nothing: it gives way. A
      // link to a folder goes itself, never its target. A folder with
      // content stays, and the save fails.
      if (!RemoveDirectoryW(to.c_str())) return GetLastError();
      folder_removed = true;
      continue;
    }
    if (!IsPassing(err) || Clock::now() >= deadline) return err;
    Sleep(10);
  }
}

}  // namespace

std::string ErrnoText(int err) {
  wchar_t* message = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  const LocalMemory owned(message);
  std::string text;
  if (n > 0 && message != nullptr) text = Utf8FromWide(std::wstring_view(message, n));
  // The system's texts are sentences ending in ".\r\n".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(static_cast<DWORD>(err));
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Expected<std::string> ReadWholeFile(const std::string& path, size_t max_size, Links links) {
  const std::optional<std::wstring> wide = WideFromUtf8(path);
  if (!wide) return Fail(PathError("open", path, GetLastError()));
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not its target;
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, so that it is named.
  const DWORD no_follow = links == Links::kFollow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  const FileHandle handle(CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, no_follow | FILE_FLAG_BACKUP_SEMANTICS,
                                      nullptr));
  if (!handle) {
    const DWORD e = GetLastError();
    return Fail(IsNotFound(e) ? ErrorKind::kNotFound : ErrorKind::kOther,
                PathError("open", path, e));
  }
  bool link = false;
  if (const char* kind = IrregularKind(handle.get(), &link)) {
    return Fail(ErrorKind::kNotRegular, IrregularText(path, kind, link));
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle.get(), &size)) return Fail(PathError("stat", path, GetLastError()));
  if (static_cast<unsigned long long>(size.QuadPart) > max_size) {
    return Fail(ErrorKind::kTooLarge, LargerThan(path, max_size));
  }
  // The file may grow while it is read: never keep more than the limit.
  std::string content;
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle.get(), buf, sizeof buf, &got, nullptr)) {
      const DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF) break;
      return Fail(PathError("read", path, e));
    }
    if (got == 0) break;
    if (content.size() + got > max_size) {
      return Fail(ErrorKind::kTooLarge, LargerThan(path, max_size));
    }
    content.append(buf, got);
  }
  return content;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  const std::optional<std::wstring> wide = WideFromUtf8(path);
  if (!wide) return std::nullopt;
  const HANDLE handle =
      CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const FileHandle owned(handle);
  if (!owned) return std::nullopt;
  return StampOfHandle(owned.get());
}

Expected<FileStamp> ReplaceFile(const std::string& path, std::string_view content, unsigned mode) {
  const std::optional<std::wstring> wide = WideFromUtf8(path);
  if (!wide) return Fail(PathError("open", path, GetLastError()));
  CreationSecurity security(mode);
  SECURITY_ATTRIBUTES* attributes = nullptr;
  DWORD e = 0;
  if (!security.Build(&attributes, &e)) return Fail(PathError("chmod", path, e));

  std::wstring temporary;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryName(*wide);
    handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      e = GetLastError();
      if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) return Fail(PathError("open", path, e));
  auto fail = [&](const char* op, DWORD error) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    DeleteFileW(temporary.c_str());
    return Fail(PathError(op, path, error));
  };
  std::string_view rest = content;
  while (!rest.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(handle, rest.data(), chunk, &written, nullptr)) {
      return fail("write", GetLastError());
    }
    rest.remove_prefix(std::min<size_t>(written, chunk));
  }
  if (!FlushFileBuffers(handle)) return fail("sync", GetLastError());
  // The stamp of the file written, from its own handle: once moved, |path|
  // may already name another process's file.
  const std::optional<FileStamp> stamp = StampOfHandle(handle);
  if (!stamp) return fail("stat", GetLastError());
  const HANDLE closing = std::exchange(handle, INVALID_HANDLE_VALUE);
  if (!CloseHandle(closing)) return fail("close", GetLastError());
  if (const DWORD renamed = RenameOver(temporary, *wide); renamed != 0) {
    return fail("rename", renamed);
  }
  return *stamp;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  // Under "\\?\" the system takes the path as written: "/" is a character of
  // a name there, and so are "." and "..", so nothing may be cleaned.
  if (dir.substr(0, 4) == "\\\\?\\") {
    std::string joined(dir);
    if (joined.back() != '\\') joined += '\\';
    joined += name;
    return joined;
  }
  // A share ("\\server\share", "//server/share") starts with two
  // separators, a device ("\\.\X", "//?/X") with four characters: cleaning
  // would make one separator of the two, or drop the ".", and so name a
  // folder on the current drive. That start is kept; the rest is cleaned.
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  size_t kept = 0;
  if (dir.size() >= 2 && separator(dir[0]) && separator(dir[1])) {
    kept = 2;
    if (dir.size() >= 4 && (dir[2] == '.' || dir[2] == '?') && separator(dir[3])) kept = 4;
  }
  std::string rest(dir.substr(kept));
  rest += '/';
  rest += name;
  return std::string(dir.substr(0, kept)) + path::Clean(rest);
}

Expected<void> ProbeWrite(const std::string& path) {
  const std::string name = JoinPath(path.empty() ? "." : path, ".orvane-write-check");
  const std::optional<std::wstring> wide = WideFromUtf8(name);
  if (!wide) return Fail(PathError("open", name, GetLastError()));
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD e = 0;
  std::wstring temporary;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryName(*wide);
    // Removed by the system when its one handle closes.
    handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      e = GetLastError();
      if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) return Fail(PathError("open", name, e));
  if (!CloseHandle(handle)) return Fail(PathError("remove", name, GetLastError()));
  return {};
}

FolderInfo InspectFolder(const std::string& path) {
  FolderInfo info;
  // The system resolves ".." as text, as JoinPath does.
  info.path = path.empty() ? "." : path;
  const std::string& at = info.path;
  const std::optional<std::wstring> wide = WideFromUtf8(at);
  const DWORD attributes =
      wide ? GetFileAttributesW(wide->c_str()) : static_cast<DWORD>(INVALID_FILE_ATTRIBUTES);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    info.error = PathError("stat", at, GetLastError());
    return info;
  }
  info.exists = true;
  info.is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (const DWORD n = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr); n > 0) {
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide->c_str(), n, full.data(), nullptr);
    if (written > 0 && written < n)
      info.absolute = Utf8FromWide(std::wstring_view(full.data(), written));
  }
  if (!info.is_folder) return info;
  // Whether the folder's access list lets this user add a file: asked of
  // the system by opening the folder for that, not by reading the list.
  const FileHandle folder(CreateFileW(wide->c_str(), FILE_ADD_FILE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  info.writable = static_cast<bool>(folder);
  return info;
}

void FileLock::Release() {
  if (handle_ >= 0) {
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    // Closing releases the lock too, but the system may do that later.
    OVERLAPPED whole{};
    UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(handle);
  }
  handle_ = -1;
}

Expected<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds timeout) {
  const std::optional<std::wstring> wide = WideFromUtf8(path);
  if (!wide) return Fail(PathError("open", path, GetLastError()));
  CreationSecurity security(0600);
  SECURITY_ATTRIBUTES* attributes = nullptr;
  DWORD e = 0;
  if (!security.Build(&attributes, &e)) return Fail(PathError("chmod", path, e));
  // Every server opens the lock file; the byte-range lock is what excludes.
  FileHandle handle(CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, attributes,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!handle) {
    e = GetLastError();
    const DWORD found = GetFileAttributesW(wide->c_str());
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY)) {
      return Fail((found & FILE_ATTRIBUTE_REPARSE_POINT) ? LinkNotFollowed(path)
                                                         : NotRegular(path, "folder"));
    }
    return Fail(PathError("open", path, e));
  }
  bool link = false;
  if (const char* kind = IrregularKind(handle.get(), &link)) {
    return Fail(IrregularText(path, kind, link));
  }
  // LOCKFILE_FAIL_IMMEDIATELY with short polls keeps the wait bounded.
  auto locked = WaitForLock(path, timeout, [&]() -> LockTry {
    OVERLAPPED whole{};
    if (LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
      return LockAttempt::kLocked;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return LockAttempt::kBusy;
    return Fail(PathError("lock", path, error));
  });
  if (!locked) return Fail(std::move(locked.error()));
  FileLock lock;
  lock.handle_ = reinterpret_cast<std::intptr_t>(handle.release());
  return lock;
}

}  // namespace orvane::platform
