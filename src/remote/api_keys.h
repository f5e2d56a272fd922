#pragma once
// The bearer keys of MCP_API_KEYS_FILE: one key a line, blank lines and
// lines starting with "#" ignored. The file is read again whenever its stamp
// changes, so keys can be rotated without a restart. Keys never leave this
// class: not in an error, not in a log line.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "result.h"

namespace orvane::remote {

// The largest keys file read.
inline constexpr size_t kMaxKeysFileBytes = size_t{1} << 20;

class ApiKeys {
 public:
  explicit ApiKeys(std::string path);

  // Reads the file now: the number of keys, or why it could not be read
  // (the file's error, which names the path and never the content). A file
  // without a key fails too.
  Expected<size_t> Load();

  // Whether |presented| is one of the keys, the file read again first when
  // its stamp changed. A file that can no longer be read accepts no key
  // until it can (logged once per change). Compares in time that does not
  // depend on where a key differs. Safe to call from several threads.
  bool Accepts(std::string_view presented);

 private:
  // Reads the file when its stamp differs from the one read; |mu_| held.
  void Refresh();
  Expected<size_t> ReadLocked(const std::optional<platform::FileStamp>& stamp);

  std::string path_;
  std::mutex mu_;
  std::optional<platform::FileStamp> stamp_;
  // Each key's MAC under |salt_|: equal lengths, compared in constant time.
  std::vector<std::string> digests_;
  std::string salt_;
};

// The keys of the text of a keys file, in order.
std::vector<std::string> ParseKeys(std::string_view text);

}  // namespace orvane::remote
