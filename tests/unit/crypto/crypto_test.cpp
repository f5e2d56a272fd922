// The cryptography seam against published test vectors (support/crypto_vectors.h),
// so that every implementation behind it is held to the same outputs.

#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/crypto_vectors.h"

namespace orvane::crypto {
namespace {

using testing::Hex;

TEST(HmacSha256, MatchesTheRfc4231Vectors) {
  for (const auto& c : testing::kHmacSha256Vectors) {
    const Expected<std::string> mac = HmacSha256(c.key, c.message);
    ASSERT_TRUE(mac) << mac.error().text;
    EXPECT_EQ(Hex(*mac), c.mac) << c.message;
  }
}

TEST(AesGcm, MatchesThePublishedVectors) {
  const std::string nonce(kGcmNonceSize, '\0');
  for (const auto& c : testing::kGcmVectors) {
    SCOPED_TRACE(std::to_string(c.key_size) + "-byte key, " + std::to_string(c.plaintext_size) +
                 "-byte text");
    const std::string key(c.key_size, '\0');
    const std::string plaintext(c.plaintext_size, '\0');
    const Expected<std::string> sealed = GcmSeal(key, nonce, plaintext);
    ASSERT_TRUE(sealed) << sealed.error().text;
    // The whole sealed string is compared, tag included, so its layout is pinned as well as its
    // bytes.
    EXPECT_EQ(Hex(*sealed), c.sealed);
    const Expected<std::string> opened = GcmOpen(key, nonce, *sealed);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(*opened, plaintext);
  }
}

TEST(AesGcm, RefusesDamageAndBadSizes) {
  const std::string key(24, 'k');
  const std::string nonce(kGcmNonceSize, 'n');
  const Expected<std::string> sealed = GcmSeal(key, nonce, "the token reply");
  ASSERT_TRUE(sealed);
  // Both ends of the sealed string are tried, and flipping the lowest bit is sure to change the
  // byte.
  for (const size_t at : {size_t{0}, sealed->size() - 1}) {
    std::string damaged = *sealed;
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    const Expected<std::string> opened = GcmOpen(key, nonce, damaged);
    ASSERT_FALSE(opened) << at;
    EXPECT_EQ(opened.error().text, "message authentication failed");
  }
  // This key has a valid size, so only authentication can refuse it.
  EXPECT_FALSE(GcmOpen(std::string(24, 'o'), nonce, *sealed));
  // One byte too short to hold a tag: a size taken as length minus kGcmTagSize would wrap round
  // here.
  EXPECT_FALSE(GcmOpen(key, nonce, sealed->substr(0, kGcmTagSize - 1)));
  // AES keys are 16, 24 or 32 bytes long, so 20 falls between two valid sizes, while the 24-byte
  // key passes.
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
  // Two random 32-byte draws are equal with a chance of 1 in 2^256, so a match means the buffer
  // was not filled anew. The lengths are passed because random bytes may hold a NUL.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a),
            std::string(reinterpret_cast<char*>(b), sizeof b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(sizeof a, '\0'));
}

}  // namespace
}  // namespace orvane::crypto
