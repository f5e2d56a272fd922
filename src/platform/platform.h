#pragma once
// The few things that differ between operating systems: stop requests from
// the console, waiting for standard input, writing the standard streams and
// replacing a file. Everything else in the server is portable.

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace orvane::platform {

// Turns the console's interrupt and termination requests (SIGINT, SIGTERM)
// into a stop request that ReadInput notices, and makes a closed standard
// output an error of the write instead of a fatal signal. Call once at start.
void InstallStopHandlers();

// True once a stop request has arrived.
bool StopRequested();

enum class ReadStatus { kData, kEndOfInput, kStopped, kError };

// Waits until standard input has bytes, ends, or a stop request arrives.
// kData: |*n| bytes (at least one) were stored in |buf|. kError: |*err| says why.
ReadStatus ReadInput(char* buf, size_t capacity, size_t* n, std::string* err);

// Writes all of |data| to standard output with a single write call where the
// system allows it. Returns the error text, e.g. "write /dev/stdout: broken pipe".
Error WriteStdout(std::string_view data);

// Writes all of |data| to standard error; failures are ignored.
void WriteStderr(std::string_view data);

// The system's text for the error number |err|, in lower case ("no such file
// or directory").
std::string ErrnoText(int err);

enum class FileError { kNone, kNotFound, kOther };

// Reads the whole file at |path|. On failure returns kNotFound when the file
// or a folder on its path does not exist, kOther for any other failure, with
// |*err| like "open PATH: permission denied".
FileError ReadWholeFile(const std::string& path, std::string* content, std::string* err);

// Replaces the file at |path| with |content| atomically: a temporary file in
// the same folder, created with permission bits |mode|, is written, flushed
// and renamed over |path|. No temporary file is left behind on any path.
Error ReplaceFile(const std::string& path, std::string_view content, unsigned mode);

}  // namespace orvane::platform
