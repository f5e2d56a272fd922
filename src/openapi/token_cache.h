#pragma once
// The sealed token cache file: its path, the key that seals it, and sealing
// and opening its content. The file is a 12-byte nonce followed by the token
// reply encrypted with AES-192-GCM and the 16-byte tag, with no additional
// authenticated data. The key is derived from the application's id and
// secret, so a cache opens only for the application that sealed it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "openapi/token_store.h"
#include "platform/platform.h"
#include "result.h"

namespace orvane::openapi::token_cache {

inline constexpr size_t kKeySize = 24;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr std::string_view kFileName = "access_token.json";
// A cache file larger than this is not one this server wrote (a token reply
// is a few hundred bytes): it is never read, only replaced.
inline constexpr size_t kMaxFileSize = 64 * 1024;

// A source of random bytes with the contract of RAND_bytes: fills |buf| with
// |num| bytes and returns 1, or returns anything else on failure.
using RandomSource = int (*)(unsigned char* buf, int num);

// The system's cryptographically secure random source.
int SystemRandom(unsigned char* buf, int num);

// The sealing key: the first 24 bytes of HMAC-SHA256 keyed with |app_secret|
// over "token-cache:" followed by |app_id|. Fails only when the MAC cannot be
// computed; the error then reads "创建 AES cipher 失败：...".
Expected<std::string> DeriveKey(std::string_view app_id, std::string_view app_secret);

// The cache file's path: |source_dir| and "access_token.json" joined as the
// system reads paths (platform::JoinPath: on POSIX with one "/", cleaned); an
// empty |source_dir| gives the bare name.
std::string CachePath(std::string_view source_dir);

// Seals |plaintext| under |key| with a fresh nonce drawn from |random|:
// nonce, ciphertext and tag. The error names the step: "创建 AES cipher
// 失败：...", "生成 nonce 失败：..." or "加密失败：...".
Expected<std::string> Seal(std::string_view key, std::string_view plaintext,
                           RandomSource random = SystemRandom);

// Opens |sealed| with |key| and gives the plaintext. A blob shorter than
// the nonce gives "加密数据不完整，缺少 nonce", one that fails authentication
// "解密失败：..." (both kDamaged); a cipher that cannot be set up gives kOther
// and "创建 AES cipher 失败：...".
Expected<std::string> Open(std::string_view key, std::string_view sealed);

// Seals |plaintext| and replaces the file at |path| atomically with permission
// bits 0600; gives the stamp of the file written (platform::ReplaceFile).
// Nothing is written when sealing fails; a write failure gives
// "保存 token 文件失败，请检查是否填写了 SOURCE_DIR 字段：<file system error>".
Expected<platform::FileStamp> Save(const std::string& path, std::string_view key,
                                   std::string_view plaintext, RandomSource random = SystemRandom);

// Reads the file at |path| and opens it with |key|. A read failure is the file
// system's error itself, kind and text (platform::ReadWholeFile: kNotFound;
// kNotRegular or kTooLarge for what is no regular file of at most
// kMaxFileSize bytes, never read; kOther when it cannot be read); the error
// never quotes the content. Reading never waits on what is at |path|.
Expected<std::string> Load(const std::string& path, std::string_view key);

// Seals a fresh token reply into the cache file and gives the stamp of the
// file written: Save, unless a test puts a step between the save and what
// follows it.
using Saver = Expected<platform::FileStamp> (*)(const std::string& path, std::string_view key,
                                                std::string_view plaintext, RandomSource random);

// The cache file in a folder as the token source's store: the file at
// CachePath(|source_dir|), marked by its stamp, and the refresh lock beside
// it (the path with ".lock"), which servers sharing the folder take one at
// a time. Saving fails the call when the file cannot be written.
class FileStore final : public TokenStore {
 public:
  FileStore(std::string_view source_dir, RandomSource random = SystemRandom,
            Saver save = token_cache::Save);

  // The file opened (Load above), marked with the stamp it had just before.
  Expected<std::string> Load(std::string_view key, StoreMark* mark) override;
  // The file lock (platform::FileLock::Acquire); |stored| is not called: a
  // server that waited reads the file again.
  Expected<std::unique_ptr<StoreLock>> Lock(std::chrono::milliseconds wait,
                                            const std::function<bool()>& stored) override;
  // Sealed and written atomically (the saver); the mark is the stamp of the
  // file written. |time_to_live| and |lock| change nothing.
  Expected<std::optional<StoreMark>> Save(std::string_view key, std::string_view plaintext,
                                          std::chrono::milliseconds time_to_live,
                                          StoreLock* lock) override;
  // The file's stamp is what |mark| holds.
  bool Current(const StoreMark& mark) override;

  // ("path", the file's path).
  log::LogField Place() const override { return {"path", path_}; }

 private:
  const std::string path_;
  const RandomSource random_;
  const Saver save_;
};

}  // namespace orvane::openapi::token_cache
