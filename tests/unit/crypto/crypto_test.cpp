// The cryptography seam against published test vectors, so that every
// implementation behind it (one per platform) is held to the same outputs.

#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvane::crypto {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

TEST(HmacSha256, MatchesTheRfc4231Vectors) {
  const struct {
    std::string key;
    std::string message;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  for (const auto& c : cases) {
    const Expected<std::string> mac = HmacSha256(c.key, c.message);
    ASSERT_TRUE(mac) << mac.error();
    EXPECT_EQ(Hex(*mac), c.mac) << c.message;
  }
  // An empty key is a key like any other.
  const Expected<std::string> empty = HmacSha256("", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(Hex(*empty), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// GCM's published test cases 1, 2 (AES-128), 7, 8 (AES-192, the
// cache's cipher) and 13, 14 (AES-256): zero key, zero nonce, no additional data.
TEST(AesGcm, MatchesThePublishedVectors) {
  const struct {
    size_t key_size;
    size_t plaintext_size;
    const char* sealed;  // ciphertext, then tag
  } cases[] = {
      {16, 0, "58e2fccefa7e3061367f1d57a4e7455a"},
      {16, 16, "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
      {24, 0, "cd33b28ac773f74ba00ed1f312572435"},
      {24, 16, "98e7247c07f0fe411c267e4384b0f6002ff58d80033927ab8ef4d4587514f0fb"},
      {32, 0, "530f8afbc74536b9a963b4f1c4cb738b"},
      {32, 16, "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
  };
  const std::string nonce(kGcmNonceSize, '\0');
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key_size) + "-byte key, " + std::to_string(c.plaintext_size) +
                 "-byte text");
    const std::string key(c.key_size, '\0');
    const std::string plaintext(c.plaintext_size, '\0');
    const Expected<std::string> sealed = GcmSeal(key, nonce, plaintext);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(Hex(*sealed), c.sealed);
    const Expected<std::string> opened = GcmOpen(key, nonce, *sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, plaintext);
  }
}

TEST(AesGcm, RefusesDamageAndBadSizes) {
  const std::string key(24, 'k');
  const std::string nonce(kGcmNonceSize, 'n');
  const Expected<std::string> sealed = GcmSeal(key, nonce, "the token reply");
  ASSERT_TRUE(sealed);
  for (const size_t at : {size_t{0}, sealed->size() - 1}) {
    std::string damaged = *sealed;
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    const Expected<std::string> opened = GcmOpen(key, nonce, damaged);
    ASSERT_FALSE(opened) << at;
    EXPECT_EQ(opened.error(), "message authentication failed");
  }
  EXPECT_FALSE(GcmOpen(std::string(24, 'o'), nonce, *sealed));
  EXPECT_FALSE(GcmOpen(key, nonce, sealed->substr(0, kGcmTagSize - 1)));
  EXPECT_FALSE(CheckGcmKey(std::string(20, 'k')));
  EXPECT_TRUE(CheckGcmKey(key));
  EXPECT_FALSE(GcmSeal(std::string(20, 'k'), nonce, "x"));
  EXPECT_FALSE(GcmSeal(key, "short", "x"));
}

TEST(RandomBytes, FillsTheBufferAnewEachTime) {
  unsigned char a[32] = {0};
  unsigned char b[32] = {0};
  ASSERT_TRUE(RandomBytes(a, sizeof a));
  ASSERT_TRUE(RandomBytes(b, sizeof b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a),
            std::string(reinterpret_cast<char*>(b), sizeof b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(sizeof a, '\0'));
}

}  // namespace
}  // namespace orvane::crypto
