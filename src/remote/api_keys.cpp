#include "remote/api_keys.h"

#include <utility>

#include "crypto/crypto.h"
#include "log/log.h"

namespace orvane::remote {
namespace {

// Whether |a| and |b| (equal sizes) are equal, looking at every byte.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace

std::vector<std::string> ParseKeys(std::string_view text) {
  std::vector<std::string> keys;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    keys.emplace_back(line);
  }
  return keys;
}

ApiKeys::ApiKeys(std::string path) : path_(std::move(path)) {}

Expected<size_t> ApiKeys::Load() {
  std::lock_guard<std::mutex> lock(mu_);
  return ReadLocked(platform::StampOf(path_));
}

Expected<size_t> ApiKeys::ReadLocked(const std::optional<platform::FileStamp>& stamp) {
  stamp_ = stamp;
  digests_.clear();
  if (salt_.empty()) {
    unsigned char salt[16];
    if (auto made = crypto::RandomBytes(salt, sizeof salt); !made) return Fail(made.error());
    salt_.assign(reinterpret_cast<const char*>(salt), sizeof salt);
  }
  Expected<std::string> text =
      platform::ReadWholeFile(path_, kMaxKeysFileBytes, platform::Links::kFollow);
  if (!text) return Fail(text.error());
  for (const std::string& key : ParseKeys(*text)) {
    Expected<std::string> digest = crypto::HmacSha256(salt_, key);
    if (!digest) return Fail(digest.error());
    digests_.push_back(std::move(*digest));
  }
  if (digests_.empty()) return Fail("MCP_API_KEYS_FILE " + path_ + " holds no key");
  return digests_.size();
}

void ApiKeys::Refresh() {
  const std::optional<platform::FileStamp> stamp = platform::StampOf(path_);
  if (stamp == stamp_ && stamp.has_value()) return;
  if (!stamp.has_value() && !stamp_.has_value() && digests_.empty()) return;
  if (Expected<size_t> read = ReadLocked(stamp); !read) {
    digests_.clear();
    log::Line("the keys file cannot be read: no key is accepted until it can",
              {{"why", read.error().text}});
  } else {
    log::Line("the keys file was read again", {{"keys", std::to_string(*read)}});
  }
}

bool ApiKeys::Accepts(std::string_view presented) {
  std::lock_guard<std::mutex> lock(mu_);
  Refresh();
  if (salt_.empty()) return false;
  Expected<std::string> digest = crypto::HmacSha256(salt_, presented);
  if (!digest) return false;
  bool found = false;
  for (const std::string& known : digests_) found |= SameBytes(*digest, known);
  return found;
}

}  // namespace orvane::remote
