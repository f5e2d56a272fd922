#include "openapi/token_cache.h"

#include <climits>

#include "crypto/crypto.h"
#include "platform/platform.h"

namespace orvane::openapi::token_cache {
namespace {

constexpr std::string_view kCipherFailed = "创建 AES cipher 失败：";
constexpr std::string_view kNonceFailed = "生成 nonce 失败：";
constexpr std::string_view kEncryptFailed = "加密失败：";
constexpr std::string_view kDecryptFailed = "解密失败：";
constexpr std::string_view kNonceMissing = "加密数据不完整，缺少 nonce";
constexpr std::string_view kSaveFailed = "保存 token 文件失败，请检查是否填写了 SOURCE_DIR 字段：";
constexpr std::string_view kKeyLabel = "token-cache:";

std::string Concat(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text += detail;
  return text;
}

// The cache is sealed with AES-192: a key of another size is refused before
// the cipher sees it.
Expected<void> CheckKey(std::string_view key) {
  if (key.size() != kKeySize) return Fail("invalid key size " + std::to_string(key.size()));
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
  if (!mac) return Fail(Concat(kCipherFailed, "cannot derive the key: " + mac.error()));
  mac->resize(kKeySize);
  return mac;
}

std::string CachePath(std::string_view source_dir) {
  return platform::JoinPath(source_dir, kFileName);
}

Expected<std::string> Seal(std::string_view key, std::string_view plaintext, RandomSource random) {
  if (plaintext.size() > static_cast<size_t>(INT_MAX) - kNonceSize - kTagSize) {
    return Fail(Concat(kEncryptFailed, "plaintext too long"));
  }
  if (auto usable = CheckKey(key); !usable) {
    return Fail(Concat(kCipherFailed, usable.error()));
  }
  std::string nonce(kNonceSize, '\0');
  if (random(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(kNonceSize)) != 1) {
    return Fail(Concat(kNonceFailed, "random source failed"));
  }
  auto body = crypto::GcmSeal(key, nonce, plaintext);
  if (!body) return Fail(Concat(kEncryptFailed, body.error()));
  return nonce + *body;
}

Opened Open(std::string_view key, std::string_view sealed) {
  if (sealed.size() < kNonceSize) return {Fault::kContent, "", std::string(kNonceMissing)};
  if (auto usable = CheckKey(key); !usable) {
    return {Fault::kSetup, "", Concat(kCipherFailed, usable.error())};
  }
  auto plaintext = crypto::GcmOpen(key, sealed.substr(0, kNonceSize), sealed.substr(kNonceSize));
  if (!plaintext) return {Fault::kContent, "", Concat(kDecryptFailed, plaintext.error())};
  return {Fault::kNone, std::move(*plaintext), ""};
}

Expected<platform::FileStamp> Save(const std::string& path, std::string_view key,
                                   std::string_view plaintext, RandomSource random) {
  auto sealed = Seal(key, plaintext, random);
  if (!sealed) return Fail(sealed.error());
  auto saved = platform::ReplaceFile(path, *sealed, 0600);
  if (!saved) return Fail(Concat(kSaveFailed, saved.error()));
  return saved;
}

Opened Load(const std::string& path, std::string_view key) {
  std::string content;
  std::string err;
  switch (platform::ReadWholeFile(path, kMaxFileSize, &content, &err)) {
    case platform::FileError::kNotFound:
      return {Fault::kMissing, "", std::move(err)};
    case platform::FileError::kUnusable:
      return {Fault::kNotAFile, "", std::move(err)};
    case platform::FileError::kOther:
      return {Fault::kUnreadable, "", std::move(err)};
    case platform::FileError::kNone:
      break;
  }
  return Open(key, content);
}

}  // namespace orvane::openapi::token_cache
