#pragma once
// Published test vectors for the cryptography seam, which every
// implementation behind it (one per platform) must reproduce: RFC 4231's
// HMAC-SHA256 cases (and the empty key), and GCM's published test cases 1, 2
// (AES-128), 7, 8 (AES-192, the token cache's cipher) and 13, 14 (AES-256),
// all with a zero key, a zero nonce and no additional data. Plain data, for
// the unit tests and the checks of the Windows build.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::testing {

struct HmacVector {
  std::string_view key;
  std::string_view message;
  const char* mac;  // hex
};

inline constexpr HmacVector kHmacSha256Vectors[] = {
    {std::string_view(
         "\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b", 20),
     "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"Jefe", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    // An empty key is a key like any other.
    {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
};

struct GcmVector {
  size_t key_size;        // of zero bytes
  size_t plaintext_size;  // of zero bytes
  const char* sealed;     // hex: ciphertext, then tag
};

inline constexpr GcmVector kGcmVectors[] = {
    {16, 0, "58e2fccefa7e3061367f1d57a4e7455a"},
    {16, 16, "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
    {24, 0, "cd33b28ac773f74ba00ed1f312572435"},
    {24, 16, "98e7247c07f0fe411c267e4384b0f6002ff58d80033927ab8ef4d4587514f0fb"},
    {32, 0, "530f8afbc74536b9a963b4f1c4cb738b"},
    {32, 16, "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
};

// |bytes| in lower-case hex.
inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

}  // namespace orvane::testing
