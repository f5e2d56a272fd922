// The cryptography over Windows' BCrypt (CNG).
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <climits>
#include <cstdio>

#include "crypto/crypto.h"
#include "messages.h"
#include "platform/unique_handle.h"

namespace orvane::crypto {
namespace {

// The status BCryptDecrypt gives when the tag does not match.
constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002L);

// |what|, then the system's text for |status| when it has one.
std::string StatusError(std::string_view what, NTSTATUS status) {
  std::string text(what);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  text += ": status ";
  text += code;
  wchar_t* raw = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"ntdll.dll"), static_cast<DWORD>(status), 0,
      reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  if (n > 0 && raw != nullptr) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string message(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(n), message.data(), size, nullptr,
                          nullptr);
    }
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    if (!message.empty()) text += " (" + message + ")";
  }
  if (raw != nullptr) LocalFree(raw);
  if (n == 0) {
    // Systems without the message texts still get a name for the usual ones.
    switch (static_cast<unsigned long>(status)) {
      case 0xC00000BBul:
        text += " (not supported)";
        break;
      case 0xC000000Dul:
        text += " (invalid parameter)";
        break;
      case 0xC0000017ul:
        text += " (out of memory)";
        break;
      case 0xC0000023ul:
        text += " (buffer too small)";
        break;
      default:
        break;
    }
  }
  return text;
}

PUCHAR Bytes(std::string_view s) {
  // BCrypt takes input through non-const pointers but does not write it. An
  // empty input still gets a valid address.
  static UCHAR none = 0;
  return s.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

PUCHAR Bytes(std::string& s) { return reinterpret_cast<PUCHAR>(s.data()); }

// The algorithm providers, opened once per process and never closed: a
// provider handle is safe to share between threads.
class Providers {
 public:
  static const Providers& Get() {
    static const Providers* const instance = new Providers();
    return *instance;
  }

  // AES in GCM mode, or the error of opening it.
  Expected<BCRYPT_ALG_HANDLE> Aes() const {
    if (aes_ == nullptr) return Fail(StatusError("cannot open AES-GCM", aes_status_));
    return aes_;
  }
  // SHA-256 for HMAC, or the error of opening it.
  Expected<BCRYPT_ALG_HANDLE> Hmac() const {
    if (hmac_ == nullptr) return Fail(StatusError("cannot open HMAC-SHA256", hmac_status_));
    return hmac_;
  }

 private:
  Providers() {
    aes_status_ = BCryptOpenAlgorithmProvider(&aes_, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (BCRYPT_SUCCESS(aes_status_)) {
      aes_status_ =
          BCryptSetProperty(aes_, BCRYPT_CHAINING_MODE,
                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                            static_cast<ULONG>(sizeof(BCRYPT_CHAIN_MODE_GCM)), 0);
      if (!BCRYPT_SUCCESS(aes_status_)) {
        BCryptCloseAlgorithmProvider(aes_, 0);
        aes_ = nullptr;
      }
    } else {
      aes_ = nullptr;
    }
    hmac_status_ = BCryptOpenAlgorithmProvider(&hmac_, BCRYPT_SHA256_ALGORITHM, nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (!BCRYPT_SUCCESS(hmac_status_)) hmac_ = nullptr;
  }

  BCRYPT_ALG_HANDLE aes_ = nullptr;
  NTSTATUS aes_status_ = 0;
  BCRYPT_ALG_HANDLE hmac_ = nullptr;
  NTSTATUS hmac_status_ = 0;
};

using Key = platform::UniqueHandle<BCRYPT_KEY_HANDLE, nullptr, &BCryptDestroyKey>;
using Hash = platform::UniqueHandle<BCRYPT_HASH_HANDLE, nullptr, &BCryptDestroyHash>;

// Why AES-GCM cannot be used with a key of |size| bytes.
std::string Unavailable(size_t size, NTSTATUS status) {
  return StatusError("AES-GCM with a " + std::to_string(size) + "-byte key unavailable", status);
}

constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BBL);

bool IsGcmKeySize(size_t size) { return size == 16 || size == 24 || size == 32; }

// An AES key for GCM from |key|: 16, 24 or 32 bytes that the provider takes.
Expected<Key> MakeGcmKey(std::string_view key) {
  if (!IsGcmKeySize(key.size()))
    return Fail(std::string(messages::kInvalidKeySize).append(std::to_string(key.size())));
  Expected<BCRYPT_ALG_HANDLE> aes = Providers::Get().Aes();
  if (!aes) return Fail(aes.error());
  BCRYPT_KEY_HANDLE raw = nullptr;
  const NTSTATUS status = BCryptGenerateSymmetricKey(*aes, &raw, nullptr, 0, Bytes(key),
                                                     static_cast<ULONG>(key.size()), 0);
  if (!BCRYPT_SUCCESS(status)) {
    return Fail(StatusError(
        "AES-GCM with a " + std::to_string(key.size()) + "-byte key unavailable", status));
  }
  return Key(raw);
}

// The mode information of one GCM operation: the nonce, and where the tag
// is read from or written to.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(std::string_view nonce, PUCHAR tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = Bytes(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(kGcmTagSize);
  return info;
}

}  // namespace

Expected<void> RandomBytes(unsigned char* buf, size_t size) {
  while (size > 0) {
    const ULONG n = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    const NTSTATUS status = BCryptGenRandom(nullptr, buf, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return Fail(StatusError("BCryptGenRandom failed", status));
    buf += n;
    size -= n;
  }
  return {};
}

Expected<std::string> HmacSha256(std::string_view key, std::string_view message) {
  if (key.size() > ULONG_MAX || message.size() > ULONG_MAX) return Fail("HMAC input too long");
  Expected<BCRYPT_ALG_HANDLE> hmac = Providers::Get().Hmac();
  if (!hmac) return Fail(hmac.error());
  BCRYPT_HASH_HANDLE raw = nullptr;
  NTSTATUS status =
      BCryptCreateHash(*hmac, &raw, nullptr, 0, Bytes(key), static_cast<ULONG>(key.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return Fail(StatusError(messages::kHmacFailed, status));
  const Hash hash(raw);
  std::string mac(kHmacSha256Size, '\0');
  status = BCryptHashData(hash.get(), Bytes(message), static_cast<ULONG>(message.size()), 0);
  if (BCRYPT_SUCCESS(status)) {
    status = BCryptFinishHash(hash.get(), Bytes(mac), static_cast<ULONG>(mac.size()), 0);
  }
  if (!BCRYPT_SUCCESS(status)) return Fail(StatusError(messages::kHmacFailed, status));
  return mac;
}

Expected<void> CheckGcmKey(std::string_view key) {
  // A provider may make keys of a size it cannot encrypt with (Wine's, for
  // 24 bytes): only a trial seal tells.
  Expected<std::string> trial =
      GcmSeal(key, std::string(kGcmNonceSize, '\0'), std::string(16, '\0'));
  if (!trial) return Fail(trial.error());
  return {};
}

Expected<std::string> GcmSeal(std::string_view key, std::string_view nonce,
                              std::string_view plaintext) {
  if (plaintext.size() > static_cast<size_t>(INT_MAX) - kGcmTagSize) {
    return Fail(std::string(messages::kPlaintextTooLong));
  }
  Expected<Key> k = MakeGcmKey(key);
  if (!k) return Fail(k.error());
  if (nonce.size() != kGcmNonceSize) return Fail(std::string(messages::kInvalidNonceSize));
  const size_t n = plaintext.size();
  // The output always has an address (the tag follows it): a null output
  // would make the call a mere size query that computes no tag.
  std::string out(n + kGcmTagSize, '\0');
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, Bytes(out) + n);
  ULONG written = 0;
  const NTSTATUS status = BCryptEncrypt(k->get(), Bytes(plaintext), static_cast<ULONG>(n), &info,
                                        nullptr, 0, Bytes(out), static_cast<ULONG>(n), &written, 0);
  if (status == kNotSupported) return Fail(Unavailable(key.size(), status));
  if (!BCRYPT_SUCCESS(status)) return Fail(StatusError("cannot seal with AES-GCM", status));
  if (written != n) return Fail("cannot seal with AES-GCM: short output");
  return out;
}

Expected<std::string> GcmOpen(std::string_view key, std::string_view nonce,
                              std::string_view sealed) {
  if (sealed.size() < kGcmTagSize) return Fail("sealed data shorter than its tag");
  if (sealed.size() > static_cast<size_t>(INT_MAX)) return Fail("sealed data too long");
  Expected<Key> k = MakeGcmKey(key);
  if (!k) return Fail(k.error());
  if (nonce.size() != kGcmNonceSize) return Fail(std::string(messages::kInvalidNonceSize));
  const size_t n = sealed.size() - kGcmTagSize;
  // One byte more than the text, so that the output always has an address:
  // a null output would make the call a mere size query that checks no tag.
  std::string plaintext(n + 1, '\0');
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, Bytes(sealed.substr(n)));
  ULONG written = 0;
  const NTSTATUS status =
      BCryptDecrypt(k->get(), Bytes(sealed.substr(0, n)), static_cast<ULONG>(n), &info, nullptr, 0,
                    Bytes(plaintext), static_cast<ULONG>(n), &written, 0);
  if (status == kAuthTagMismatch) return Fail(std::string(messages::kAuthenticationFailed));
  if (status == kNotSupported) return Fail(Unavailable(key.size(), status));
  if (!BCRYPT_SUCCESS(status)) return Fail(StatusError("cannot open with AES-GCM", status));
  if (written != n) return Fail("cannot open with AES-GCM: short output");
  plaintext.pop_back();
  return plaintext;
}

}  // namespace orvane::crypto
