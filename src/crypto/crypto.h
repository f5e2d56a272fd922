#pragma once
// The cryptography the server needs, behind one small interface: AES-GCM
// sealing and opening, HMAC-SHA256 and random bytes. One implementation per
// platform; errors carry the library's own text.

#include <cstddef>
#include <string>
#include <string_view>

#include "result.h"

namespace orvane::crypto {

inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;
inline constexpr size_t kHmacSha256Size = 32;

// Fills |buf| with |size| bytes from the system's cryptographically secure
// random source.
Expected<void> RandomBytes(unsigned char* buf, size_t size);

// HMAC-SHA256 of |message| keyed with |key| (any length, empty included).
Expected<std::string> HmacSha256(std::string_view key, std::string_view message);

// Checks that |key| can key AES-GCM: 16, 24 or 32 bytes, and the cipher is
// available. The error says why not.
Expected<void> CheckGcmKey(std::string_view key);

// Encrypts |plaintext| with AES-GCM under |key| and the 12-byte |nonce|, no
// additional data: the ciphertext followed by the 16-byte tag.
Expected<std::string> GcmSeal(std::string_view key, std::string_view nonce,
                              std::string_view plaintext);

// Decrypts and authenticates what GcmSeal made: |sealed| is the ciphertext
// followed by the tag. A damaged text or another key fails with
// "message authentication failed".
Expected<std::string> GcmOpen(std::string_view key, std::string_view nonce,
                              std::string_view sealed);

}  // namespace orvane::crypto
