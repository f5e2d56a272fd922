#pragma once
// One owner for any C handle: a descriptor, a system handle, memory the
// system allocated. |Handle| is the handle's type, |kInvalid| the value that
// owns nothing, and |Close| what releases a handle that is not kInvalid.
// Move-only: the handle is released once, by its last owner.

#include <utility>

namespace orvane::platform {

template <typename Handle, auto kInvalid, auto Close>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const { return handle_; }
  // True while it owns a handle.
  explicit operator bool() const { return handle_ != Invalid(); }
  // Gives the handle up without releasing it.
  Handle release() { return std::exchange(handle_, Invalid()); }
  // Releases the handle owned, if any, and owns |handle| instead.
  void reset(Handle handle = Invalid()) {
    const Handle old = std::exchange(handle_, handle);
    if (old != Invalid()) Close(old);
  }

 private:
  // A function rather than a constant: kInvalid may be a value, such as
  // INVALID_HANDLE_VALUE, that only converts to |Handle| at run time.
  static Handle Invalid() { return (Handle)(kInvalid); }

  Handle handle_ = Invalid();
};

}  // namespace orvane::platform
