#include "openapi/token_cache.h"

#include <climits>
#include <utility>

#include "crypto/crypto.h"
#include "messages.h"
#include "platform/platform.h"

namespace orvane::openapi::token_cache {
namespace {

using messages::kCipherFailed;
using messages::kDecryptFailed;
using messages::kEncryptFailed;
using messages::kNonceFailed;
using messages::kNonceMissing;
using messages::kSaveFailed;
constexpr std::string_view kKeyLabel = "token-cache:";
// The refresh lock is the cache file's path with this suffix.
constexpr std::string_view kLockSuffix = ".lock";

// The file lock, held while this lives.
class FileStoreLock final : public StoreLock {
 public:
  explicit FileStoreLock(platform::FileLock lock) : lock_(std::move(lock)) {}

 private:
  platform::FileLock lock_;
};

std::string Concat(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text += detail;
  return text;
}

// The cache is sealed with AES-192: a key of another size is refused before
// the cipher sees it.
Expected<void> CheckKey(std::string_view key) {
  if (key.size() != kKeySize)
    return Fail(std::string(messages::kInvalidKeySize).append(std::to_string(key.size())));
  return crypto::CheckGcmKey(key);
}

}  // namespace

int SystemRandom(unsigned char* buf, int num) {
  return num >= 0 && crypto::RandomBytes(buf, static_cast<size_t>(num)) ? 1 : 0;
}

Expected<std::string> DeriveKey(std::string_view app_id, std::string_view app_secret) {
  std::string message(kKeyLabel);
  message += app_id;
  auto mac = crypto::HmacSha256(app_secret, message);
  if (!mac) return Fail(Concat(kCipherFailed, "cannot derive the key: " + mac.error().text));
  mac->resize(kKeySize);
  return mac;
}

std::string CachePath(std::string_view source_dir) {
  return platform::JoinPath(source_dir, kFileName);
}

Expected<std::string> Seal(std::string_view key, std::string_view plaintext, RandomSource random) {
  if (plaintext.size() > static_cast<size_t>(INT_MAX) - kNonceSize - kTagSize) {
    return Fail(Concat(kEncryptFailed, messages::kPlaintextTooLong));
  }
  if (auto usable = CheckKey(key); !usable) {
    return Fail(Concat(kCipherFailed, usable.error().text));
  }
  std::string nonce(kNonceSize, '\0');
  if (random(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(kNonceSize)) != 1) {
    return Fail(Concat(kNonceFailed, "random source failed"));
  }
  auto body = crypto::GcmSeal(key, nonce, plaintext);
  if (!body) return Fail(Concat(kEncryptFailed, body.error().text));
  return nonce + *body;
}

Expected<std::string> Open(std::string_view key, std::string_view sealed) {
  if (sealed.size() < kNonceSize) return Fail(ErrorKind::kDamaged, std::string(kNonceMissing));
  if (auto usable = CheckKey(key); !usable) {
    return Fail(Concat(kCipherFailed, usable.error().text));
  }
  auto plaintext = crypto::GcmOpen(key, sealed.substr(0, kNonceSize), sealed.substr(kNonceSize));
  if (!plaintext) {
    return Fail(ErrorKind::kDamaged, Concat(kDecryptFailed, plaintext.error().text));
  }
  return plaintext;
}

Expected<platform::FileStamp> Save(const std::string& path, std::string_view key,
                                   std::string_view plaintext, RandomSource random) {
  auto sealed = Seal(key, plaintext, random);
  if (!sealed) return Fail(sealed.error());
  auto saved = platform::ReplaceFile(path, *sealed, 0600);
  if (!saved) return Fail(Concat(kSaveFailed, saved.error().text));
  return saved;
}

Expected<std::string> Load(const std::string& path, std::string_view key) {
  auto content = platform::ReadWholeFile(path, kMaxFileSize);
  if (!content) return content;
  return Open(key, *content);
}

FileStore::FileStore(std::string_view source_dir, RandomSource random, Saver save)
    : path_(CachePath(source_dir)), random_(random), save_(save) {}

Expected<std::string> FileStore::Load(std::string_view key, StoreMark* mark) {
  *mark = StoreMark{platform::StampOf(path_)};
  return token_cache::Load(path_, key);
}

Expected<std::unique_ptr<StoreLock>> FileStore::Lock(std::chrono::milliseconds wait,
                                                     const std::function<bool()>& /*stored*/) {
  Expected<platform::FileLock> lock =
      platform::FileLock::Acquire(path_ + std::string(kLockSuffix), wait);
  if (!lock) return Fail(lock.error());
  return std::unique_ptr<StoreLock>(std::make_unique<FileStoreLock>(std::move(*lock)));
}

Expected<std::optional<StoreMark>> FileStore::Save(std::string_view key, std::string_view plaintext,
                                                   std::chrono::milliseconds /*time_to_live*/,
                                                   StoreLock* /*lock*/) {
  Expected<platform::FileStamp> saved = save_(path_, key, plaintext, random_);
  if (!saved) return Fail(saved.error());
  return std::optional<StoreMark>(StoreMark{*saved});
}

bool FileStore::Current(const StoreMark& mark) {
  return mark.stamp && platform::StampOf(path_) == mark.stamp;
}

}  // namespace orvane::openapi::token_cache
