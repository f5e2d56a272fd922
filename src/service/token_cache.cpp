/*
 * Keeps a text encrypted in a file with AES-192-GCM. Save passes the text through Seal and
 * replaces the file with the result; Load reads the file and hands its content to Open, which
 * reverses Seal. Both directions set up their cipher in MakeGcm and share one layout: nonce, then
 * ciphertext, then tag. The caller gets the key from DeriveKey and must use the same one for
 * saving and loading.
 */
#include "service/token_cache.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "platform/platform.h"
#include "utils/path.h"

namespace orvane::service::token_cache {
namespace {

constexpr std::string_view kCipherFailed = "创建 AES cipher 失败：";
constexpr std::string_view kGcmFailed = "创建 GCM 失败：";
constexpr std::string_view kNonceFailed = "生成 nonce 失败：";
constexpr std::string_view kEncryptFailed = "加密失败：";
constexpr std::string_view kDecryptFailed = "解密失败：";
constexpr std::string_view kNonceMissing = "加密数据不完整，缺少 nonce";
constexpr std::string_view kSaveFailed = "保存 token 文件失败，请检查是否填写了 SOURCE_DIR 字段：";
// Part of the HMAC message in DeriveKey. Changing it changes the derived keys, so files sealed
// before would no longer open.
constexpr std::string_view kKeyLabel = "token-cache:";

// Lets unique_ptr release the context on each early error return.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// |what|, followed by the oldest queued libcrypto error if there is one. The
// queue is emptied so that a later failure does not report a stale entry.
std::string CryptoError(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

std::string Concat(std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text += detail;
  return text;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The string must already have its full size: libcrypto writes through this pointer and cannot
// grow it. Seal and Open allocate their buffers first for that reason.
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Makes an AES-192-GCM context for |key| with a 12-byte nonce; the nonce
// itself is set later. Encrypts when |encrypt|, else decrypts.
Error MakeGcm(std::string_view key, bool encrypt, CipherCtx* out) {
  // EVP takes the key as a bare pointer without a length, so a short key would be read past its
  // end.
  if (key.size() != kKeySize) {
    return Concat(kCipherFailed, "invalid key size " + std::to_string(key.size()));
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Concat(kCipherFailed, CryptoError("EVP_CIPHER_CTX_new failed"));
  const int enc = encrypt ? 1 : 0;
  // The cipher is chosen first, then the key is loaded. The nonce stays null in both calls because
  // its length has to be set before SetNonce supplies it.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_192_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), nullptr, enc) != 1) {
    return Concat(kCipherFailed, CryptoError("cannot set up AES-192"));
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1) {
    return Concat(kGcmFailed, CryptoError("cannot set the nonce size"));
  }
  *out = std::move(ctx);
  return std::nullopt;
}

// Null cipher and key keep those that MakeGcm set, and -1 keeps the direction chosen there.
bool SetNonce(EVP_CIPHER_CTX* ctx, const unsigned char* nonce) {
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, -1) == 1;
}

}  // namespace

// RAND_bytes returns 1 on success, which is the value Seal tests for; another random source must
// follow the same convention.
int SystemRandom(unsigned char* buf, int num) { return RAND_bytes(buf, num); }

// The key is the first kKeySize bytes of the 32-byte HMAC-SHA256 of the label and |app_id|, keyed
// with |app_secret|. It is deterministic, so a later run can open an earlier file; after a change
// of either input, that file fails authentication in Open.
Error DeriveKey(std::string_view app_id, std::string_view app_secret, std::string* key) {
  std::string message(kKeyLabel);
  message += app_id;
  // An empty secret is a valid HMAC key; it still needs a non-null pointer.
  static const unsigned char kNoKey = 0;
  const unsigned char* secret = app_secret.empty() ? &kNoKey : Bytes(app_secret);
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t mac_len = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret, app_secret.size(),
                Bytes(message), message.size(), mac, sizeof mac, &mac_len) == nullptr ||
      mac_len < kKeySize) {
    return Concat(kCipherFailed, CryptoError("cannot derive the key: HMAC-SHA256 failed"));
  }
  key->assign(reinterpret_cast<const char*>(mac), kKeySize);
  return std::nullopt;
}

// An empty folder gives the bare file name, relative to the working directory; joining it as below
// would put the file at the root instead. "/a//b/" gives "/a/b/" followed by the file name.
std::string CachePath(std::string_view source_dir) {
  if (source_dir.empty()) return std::string(kFileName);
  std::string joined(source_dir);
  joined += '/';
  joined += kFileName;
  return path::Clean(joined);
}

Error Seal(std::string_view key, std::string_view plaintext, std::string* sealed,
           RandomSource random) {
  // EVP lengths are int. This bound keeps the cast of the length below valid and the whole sealed
  // size within INT_MAX.
  if (plaintext.size() > static_cast<size_t>(INT_MAX) - kNonceSize - kTagSize) {
    return Concat(kEncryptFailed, "plaintext too long");
  }
  CipherCtx ctx;
  if (Error err = MakeGcm(key, true, &ctx)) return err;

  const size_t n = plaintext.size();
  // One buffer holds all three parts. With the 12-byte nonce, a 100-byte plaintext has its
  // ciphertext at offset 12 and its tag at offset 112.
  std::string out(kNonceSize + n + kTagSize, '\0');
  unsigned char* nonce = Bytes(out);
  // Each seal needs a fresh nonce: the key stays the same between saves, and repeating a nonce
  // under one key breaks both the secrecy and the authentication of GCM.
  if (random(nonce, static_cast<int>(kNonceSize)) != 1) {
    return Concat(kNonceFailed, CryptoError("random source failed"));
  }
  if (!SetNonce(ctx.get(), nonce)) return Concat(kGcmFailed, CryptoError("cannot set the nonce"));

  unsigned char* body = nonce + kNonceSize;
  int len = 0;
  // An empty plaintext skips this step and gives a nonce and a tag only, which Open accepts.
  if (n > 0 &&
      (EVP_EncryptUpdate(ctx.get(), body, &len, Bytes(plaintext), static_cast<int>(n)) != 1 ||
       static_cast<size_t>(len) != n)) {
    return Concat(kEncryptFailed, CryptoError("EVP_EncryptUpdate failed"));
  }
  int tail = 0;
  // The tag exists only after the final step, so the order matters. GCM adds no padding, hence
  // |tail| must be 0; the tag then goes right behind the ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), body + n, &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + n) !=
          1) {
    return Concat(kEncryptFailed, CryptoError("cannot finish the seal"));
  }
  *sealed = std::move(out);
  return std::nullopt;
}

// Cipher set-up failures give kSetup; data that is too short or does not decrypt gives kContent,
// so a caller can tell an unusable key from unusable data.
Opened Open(std::string_view key, std::string_view sealed) {
  if (sealed.size() < kNonceSize) return {Fault::kContent, "", std::string(kNonceMissing)};
  CipherCtx ctx;
  if (Error err = MakeGcm(key, false, &ctx)) return {Fault::kSetup, "", std::move(err)};

  const std::string_view body = sealed.substr(kNonceSize);
  if (body.size() < kTagSize) {
    return {Fault::kContent, "", Concat(kDecryptFailed, "sealed data shorter than its tag")};
  }
  if (!SetNonce(ctx.get(), Bytes(sealed))) {
    return {Fault::kSetup, "", Concat(kGcmFailed, CryptoError("cannot set the nonce"))};
  }
  // Cannot wrap, because the body was checked to hold at least a tag.
  const size_t n = body.size() - kTagSize;
  // These bytes are unverified until the final step accepts the tag, so they stay local and each
  // failure returns "" instead.
  std::string plaintext(n, '\0');
  int len = 0;
  if (n > 0 && (EVP_DecryptUpdate(ctx.get(), Bytes(plaintext), &len, Bytes(body),
                                  static_cast<int>(n)) != 1 ||
                static_cast<size_t>(len) != n)) {
    return {Fault::kContent, "", Concat(kDecryptFailed, CryptoError("EVP_DecryptUpdate failed"))};
  }
  unsigned char tag[kTagSize];
  // The control call takes a non-const pointer, so the tag is copied out of the read-only view.
  body.substr(n).copy(reinterpret_cast<char*>(tag), kTagSize);
  int tail = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), Bytes(plaintext) + n, &tail) != 1) {
    // This message is fixed and does not go through CryptoError, so the error queue has to be
    // emptied here.
    ERR_clear_error();
    return {Fault::kContent, "", Concat(kDecryptFailed, "message authentication failed")};
  }
  return {Fault::kNone, std::move(plaintext), std::nullopt};
}

// Sealing comes first, so a failure there leaves an existing file untouched. Seal's error is
// returned as it is; only a failed write gets the prefix about SOURCE_DIR. Mode 0600 limits the
// file to its owner.
Error Save(const std::string& path, std::string_view key, std::string_view plaintext,
           RandomSource random) {
  std::string sealed;
  if (Error err = Seal(key, plaintext, &sealed, random)) return err;
  if (Error err = platform::ReplaceFile(path, sealed, 0600)) return Concat(kSaveFailed, *err);
  return std::nullopt;
}

// Each read failure keeps its own fault and the platform's text, so a file that does not exist is
// distinct from one that cannot be read or opened.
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

}  // namespace orvane::service::token_cache
