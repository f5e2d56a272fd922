// What FileLock does the same on every system: ownership of the held lock.
// Acquiring and releasing it are the platform files' (posix_files.cpp,
// windows_files.cpp).
#include <utility>

#include "platform/platform.h"

namespace orvane::platform {

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

}  // namespace orvane::platform
