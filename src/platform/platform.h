#pragma once
// The few things that differ between operating systems: stop requests from
// the console, waiting for standard input, writing the standard streams,
// reading and replacing a file and locking one. Everything else in the server
// is portable.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace orvane::platform {

// Reopens on the null device each of standard input, output and error that
// is closed, so that no file the process opens later takes its place: a
// closed input then reads as ended, a closed output takes every write. Call
// first, before anything opens a file. (Windows: a missing standard handle is
// set to the NUL device.)
void OpenClosedStandardStreams();

// True when standard input is a terminal, so that a person rather than an
// MCP client is typing.
bool InputIsTerminal();

// The keys that end standard input at a terminal: "Ctrl-D" ("Ctrl-Z, Enter"
// on Windows).
std::string_view EndOfInputKeys();

// Turns the console's interrupt and termination requests (SIGINT, SIGTERM)
// into a stop request that ReadInput, WriteStdout and WriteStderr notice while
// they wait, and makes a closed standard output an error of the write instead
// of a fatal signal. Call once at start.
void InstallStopHandlers();

// Makes large blocks of memory go back to the system when they are freed, so
// a long input line or reply leaves the process no bigger. Call once at start.
void ReturnLargeBlocksToSystem();

// The environment variable |name| as UTF-8; "" when it is not set.
std::string GetEnv(const char* name);

// The current time as whole seconds since the Unix epoch.
int64_t UnixSeconds();

// The local time as log lines show it: "2006/01/02 15:04:05 ".
std::string LocalTimePrefix();

// True once a stop request has arrived.
bool StopRequested();

// Whether a call under way ends now: a stop request arrived and calls end on
// one. It ends a wait for the token (the refresh lock, another server's
// refresh, this server's) and keeps a call from sending its request to the
// Open API. Calls end on a stop unless LetCallsFinishThroughStop was called.
bool StopEndsCalls();

// From now on a stop request ends no call under way: the HTTP front, whose
// stop lets the calls in flight finish (those waiting for the token, and
// those about to send, among them) within a limit of its own.
void LetCallsFinishThroughStop();

// Waits until a stop request arrives or |timeout| passes; whether one has
// arrived. Needs InstallStopHandlers first.
bool WaitForStopRequest(std::chrono::milliseconds timeout);

// From now on a second stop request, after the first, ends the process at
// once with exit status 1 (a server that drains on the first).
void EndOnSecondStopRequest();

// Raises the limit on open files (descriptors, handles) to the most the
// system allows this process, and gives the limit now in force.
uint64_t RaiseOpenFileLimit();

// Waits until standard input has bytes, ends, or a stop request arrives, and
// gives how many bytes (at least one) it stored in |buf|; 0 when the input
// has ended. A stop request gives kStopped ("context canceled"); another
// failure kOther with the system's error ("read /dev/stdin: ...").
Expected<size_t> ReadInput(char* buf, size_t capacity);

// Writes all of |data| to standard output, waiting while the reader is slow.
// A stop request abandons the wait: once one has arrived, only what the
// stream takes without waiting is written, and the rest gives kStopped and
// "write /dev/stdout: context canceled". Other failures give the system's
// error, e.g. "write /dev/stdout: broken pipe".
Expected<void> WriteStdout(std::string_view data);

// Writes all of |data| to standard error like WriteStdout; failures are
// ignored. Once a stop request has arrived it never waits: what the stream
// does not take at once is dropped.
void WriteStderr(std::string_view data);

// The system's text for the error number |err|, in lower case ("no such file
// or directory").
std::string ErrnoText(int err);

// Whether a read follows a symbolic link at the path it is given.
enum class Links {
  kRefuse,  // a link is not followed: the read fails as kNotRegular
  kFollow,  // a link is followed to its target (as for a secret file)
};

// Reads the whole regular file at |path| if it holds at most |max_size|
// bytes. Unless |links| says kFollow, it never follows a symbolic link at
// |path|; it never waits on what it opens (a FIFO, a device). A failure says
// why without quoting the content: kNotFound when the file or a folder on its
// path does not exist ("open PATH: no such file or directory"), kNotRegular
// for "open PATH: symbolic link, not followed" and "open PATH: not a regular
// file (FIFO)", kTooLarge for "read PATH: larger than N bytes", kOther for
// anything else ("open PATH: permission denied").
Expected<std::string> ReadWholeFile(const std::string& path, size_t max_size,
                                    Links links = Links::kRefuse);

// What tells one version of a file from another: an atomic replace gives a
// new file, a write in place a new size or modification time.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what is at |path|, a symbolic link not followed; nullopt when
// nothing can be found there.
std::optional<FileStamp> StampOf(const std::string& path);

// Replaces whatever is at |path| (a file, a symbolic link, a FIFO or an empty
// folder; never a link's target) with a regular file holding |content|,
// atomically: a temporary file in the same folder, created with permission
// bits |mode|, is written, flushed and renamed over |path|. No temporary file
// is left behind on any path. Gives the stamp of the file written, taken from
// its own handle before the rename: what StampOf(|path|) gives until another
// process replaces or changes the file.
Expected<FileStamp> ReplaceFile(const std::string& path, std::string_view content, unsigned mode);

// The file |name| in the folder |dir|, as this system reads paths; an empty
// |dir| gives |name| alone. POSIX: joined with one "/" and cleaned
// (path::Clean). Windows: the same, except that a folder under the "\\?\"
// prefix (where the system takes every character as written) is joined with
// one "\" and not cleaned, and a folder that starts with two separators (a
// share, "\\server\share" or "//server/share", or a device, "\\.\X") keeps
// that start as it is.
std::string JoinPath(std::string_view dir, std::string_view name);

// What a folder is like, for telling whether files kept in it are safe and
// can be written there.
struct FolderInfo {
  // The folder looked at: the one JoinPath(|path|, NAME) puts NAME in (on
  // POSIX |path| cleaned as JoinPath cleans it; "." for "").
  std::string path;
  bool exists = false;     // something is at the path (a symbolic link is followed)
  bool is_folder = false;  // and it is a folder
  // Others than its owner may change what it holds: group or others may
  // write to it. Always false on Windows (access lists are not read).
  bool writable_by_others = false;
  // It belongs to another user than the one running the server. Always false
  // on Windows.
  bool owned_by_other_user = false;
  // The user running the server may create files in it.
  bool writable = false;
  // Its absolute path, symbolic links resolved on POSIX; "" when it cannot
  // be had.
  std::string absolute;
  // Why nothing could be learned of the path, when it does not exist or
  // cannot be looked at: "stat PATH: no such file or directory".
  std::string error;
};

// Creates a file in the folder |path| and removes it again: whether this
// user can create files there, tried rather than judged from permissions.
// The error is the file system's: "open PATH/NAME: permission denied".
Expected<void> ProbeWrite(const std::string& path);

// Looks at the folder |path| ("" is the working folder) without changing
// anything: the folder that files joined to |path| by JoinPath go to, so that
// what is inspected is where they are kept.
FolderInfo InspectFolder(const std::string& path);

// An exclusive advisory lock on a lock file, shared by all processes that
// lock the same file and held until the object is destroyed or moved from.
// The lock file itself stays in place. (flock here; a lock of the whole file
// with LockFileEx on Windows.)
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens |path|, creating it with permission bits 0600 if it is missing and
  // never following a symbolic link, and takes the lock, waiting at most
  // |timeout| for another holder; a stop request (StopRequested) ends the
  // wait at once. Fails with kTimedOut when another holder kept the lock for
  // the whole wait, kStopped when a stop request came while it did, and
  // kOther when the lock file cannot be created or opened.
  static Expected<FileLock> Acquire(const std::string& path, std::chrono::milliseconds timeout);

  // True while the lock is held.
  bool held() const { return handle_ >= 0; }

 private:
  void Release();
  std::intptr_t handle_ = -1;  // the open lock file; a descriptor here
};

}  // namespace orvane::platform
