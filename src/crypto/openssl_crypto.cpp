// The cryptography over OpenSSL's libcrypto.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "crypto/crypto.h"
#include "messages.h"
#include "platform/unique_handle.h"

namespace orvane::crypto {
namespace {

using CipherCtx = platform::UniqueHandle<EVP_CIPHER_CTX*, nullptr, &EVP_CIPHER_CTX_free>;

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

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Chosen for a non-const std::string, so output buffers get a writable pointer while views stay
// read-only.
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The key length alone picks the AES variant; nullptr marks a length AES does not have, which
// callers turn into the key size error.
const EVP_CIPHER* GcmCipher(size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return nullptr;
  }
}

// An AES-GCM context for |key| and |nonce|; encrypts when |encrypt|.
Expected<CipherCtx> MakeGcm(std::string_view key, std::string_view nonce, bool encrypt) {
  const EVP_CIPHER* cipher = GcmCipher(key.size());
  if (cipher == nullptr)
    return Fail(std::string(messages::kInvalidKeySize).append(std::to_string(key.size())));
  if (nonce.size() != kGcmNonceSize) return Fail(std::string(messages::kInvalidNonceSize));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(CryptoError("EVP_CIPHER_CTX_new failed"));
  const int enc = encrypt ? 1 : 0;
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce loaded, because the nonce is read at the length in force.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(nonce), enc) != 1) {
    return Fail(CryptoError("cannot set up AES-GCM"));
  }
  return ctx;
}

}  // namespace

Expected<void> RandomBytes(unsigned char* buf, size_t size) {
  // RAND_bytes takes its count as an int, so a larger size is refused before the cast could change
  // it.
  if (size > static_cast<size_t>(INT_MAX)) return Fail("too many random bytes asked for");
  if (RAND_bytes(buf, static_cast<int>(size)) != 1) return Fail(CryptoError("RAND_bytes failed"));
  return {};
}

Expected<std::string> HmacSha256(std::string_view key, std::string_view message) {
  // An empty key is a valid HMAC key; it still needs a non-null pointer.
  static const unsigned char kNoKey = 0;
  const unsigned char* k = key.empty() ? &kNoKey : Bytes(key);
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t mac_len = 0;
  // The one-shot call returns null on failure. The buffer has room for the largest digest, so the
  // length is also checked to be the 32 bytes of SHA-256.
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, k, key.size(), Bytes(message),
                message.size(), mac, sizeof mac, &mac_len) == nullptr ||
      mac_len != kHmacSha256Size) {
    return Fail(CryptoError(messages::kHmacFailed));
  }
  return std::string(reinterpret_cast<const char*>(mac), mac_len);
}

Expected<void> CheckGcmKey(std::string_view key) {
  // Only the length is tested, without making a context: 24 bytes pass, 20 fail with the size in
  // the message.
  if (GcmCipher(key.size()) == nullptr)
    return Fail(std::string(messages::kInvalidKeySize).append(std::to_string(key.size())));
  return {};
}

Expected<std::string> GcmSeal(std::string_view key, std::string_view nonce,
                              std::string_view plaintext) {
  // The lengths go to libcrypto as int. Leaving room for the tag also keeps the sealed result
  // within the INT_MAX limit that GcmOpen applies.
  if (plaintext.size() > static_cast<size_t>(INT_MAX) - kGcmTagSize) {
    return Fail(std::string(messages::kPlaintextTooLong));
  }
  auto ctx = MakeGcm(key, nonce, true);
  if (!ctx) return Fail(ctx.error());
  const size_t n = plaintext.size();
  // Ciphertext is as long as the plaintext, so 5 bytes seal to 21: ciphertext at 0 to 4, tag at 5
  // to 20.
  std::string out(n + kGcmTagSize, '\0');
  int len = 0;
  // Empty plaintext skips this step and yields just a tag.
  if (n > 0 && (EVP_EncryptUpdate(ctx->get(), Bytes(out), &len, Bytes(plaintext),
                                  static_cast<int>(n)) != 1 ||
                static_cast<size_t>(len) != n)) {
    return Fail(CryptoError("EVP_EncryptUpdate failed"));
  }
  int tail = 0;
  // The tag exists only once the final step has run, so it is fetched afterwards. GCM has no
  // padding, hence the final step must add no bytes and the tag can go directly at offset n.
  if (EVP_EncryptFinal_ex(ctx->get(), Bytes(out) + n, &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          Bytes(out) + n) != 1) {
    return Fail(CryptoError("cannot finish the seal"));
  }
  return out;
}

Expected<std::string> GcmOpen(std::string_view key, std::string_view nonce,
                              std::string_view sealed) {
  // Exactly 16 bytes is valid input: a lone tag, which opens to an empty text if it matches.
  if (sealed.size() < kGcmTagSize) return Fail("sealed data shorter than its tag");
  if (sealed.size() > static_cast<size_t>(INT_MAX)) return Fail("sealed data too long");
  auto ctx = MakeGcm(key, nonce, false);
  if (!ctx) return Fail(ctx.error());
  const size_t n = sealed.size() - kGcmTagSize;
  std::string plaintext(n, '\0');
  int len = 0;
  // The first n bytes of the sealed data are decrypted here, before anything is authenticated, so
  // the result must not leave this function yet.
  if (n > 0 && (EVP_DecryptUpdate(ctx->get(), Bytes(plaintext), &len, Bytes(sealed),
                                  static_cast<int>(n)) != 1 ||
                static_cast<size_t>(len) != n)) {
    return Fail(CryptoError("EVP_DecryptUpdate failed"));
  }
  unsigned char tag[kGcmTagSize];
  // The control call takes a non-const pointer, so the tag is copied out of the read-only view.
  sealed.substr(n).copy(reinterpret_cast<char*>(tag), kGcmTagSize);
  int tail = 0;
  // The expected tag must be set before the final step, which compares it with the computed one.
  // Only when that succeeds is the plaintext returned.
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag) !=
          1 ||
      EVP_DecryptFinal_ex(ctx->get(), Bytes(plaintext) + n, &tail) != 1) {
    // This failure reports a fixed message instead of going through CryptoError, so the queue has
    // to be emptied here.
    ERR_clear_error();
    return Fail(std::string(messages::kAuthenticationFailed));
  }
  return plaintext;
}

}  // namespace orvane::crypto
