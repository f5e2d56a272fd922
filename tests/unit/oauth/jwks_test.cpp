// The JWKS reader: the keys it makes verify, the keys it cannot use are
// skipped and counted, and the documents it refuses.

#include "oauth/jwks.h"

#include <gtest/gtest.h>

#include <string>

#include "support/jose_keys.h"
#include "text/base64.h"

namespace orvane::oauth {
namespace {

using testing::KeyPair;

class JwksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa_ = new KeyPair(testing::MakeRsa());
    ec_ = new KeyPair(testing::MakeEc());
    ed_ = new KeyPair(testing::MakeEd25519());
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete ec_;
    delete ed_;
  }
  static KeyPair* rsa_;
  static KeyPair* ec_;
  static KeyPair* ed_;
};

KeyPair* JwksTest::rsa_ = nullptr;
KeyPair* JwksTest::ec_ = nullptr;
KeyPair* JwksTest::ed_ = nullptr;

// True when the public key |key| equals the public half of |pair|.
bool SameKey(const PublicKey& key, const KeyPair& pair) {
  return EVP_PKEY_eq(key.key.get(), pair.pkey.get()) == 1;
}

TEST_F(JwksTest, ReadsRsaEcAndEd25519KeysByKid) {
  Json rsa = testing::PublicJwk(*rsa_, "rsa-1");
  rsa["use"] = "sig";
  rsa["alg"] = "RS256";
  const Expected<KeySet> set = ParseJwks(testing::JwksDocument(
      Json::array({rsa, testing::PublicJwk(*ec_, "ec-1"), testing::PublicJwk(*ed_, "ed-1")})));
  ASSERT_TRUE(set) << set.error().text;
  ASSERT_EQ(set->keys().size(), 3u);
  EXPECT_EQ(set->skipped(), 0u);

  const PublicKey* found = set->Find("rsa-1", KeyType::kRsa);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(SameKey(*found, *rsa_));
  EXPECT_EQ(found->alg, "RS256");
  found = set->Find("ec-1", KeyType::kEc);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(SameKey(*found, *ec_));
  found = set->Find("ed-1", KeyType::kOkp);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(SameKey(*found, *ed_));
  // The other keys' public halves are not these.
  EXPECT_FALSE(SameKey(*set->Find("rsa-1", KeyType::kRsa), *ec_));

  bool other_type = false;
  EXPECT_EQ(set->Find("rsa-1", KeyType::kEc, &other_type), nullptr);
  EXPECT_TRUE(other_type);
  EXPECT_EQ(set->Find("nope", KeyType::kRsa, &other_type), nullptr);
  EXPECT_FALSE(other_type);
}

// A key the server cannot verify with is left out and counted; the usable
// keys of the same document stay.
TEST_F(JwksTest, SkipsKeysItCannotUse) {
  const Json rsa = testing::PublicJwk(*rsa_, "rsa-1");
  const Json ec = testing::PublicJwk(*ec_, "ec-1");
  const Json ed = testing::PublicJwk(*ed_, "ed-1");
  const auto with = [](Json jwk, const char* name, Json value) {
    if (value.is_null()) {
      jwk.erase(name);
    } else {
      jwk[name] = std::move(value);
    }
    return jwk;
  };
  // A point off the curve: y of another point.
  std::string y = base64::DecodeUrl(ec["y"].get<std::string>()).value();
  y[31] = static_cast<char>(y[31] ^ 1);
  // A 1024-bit modulus: too small.
  const std::string small_n(128, '\xC3');
  const struct {
    std::string_view what;
    Json jwk;
  } cases[] = {
      {"no kid", with(rsa, "kid", nullptr)},
      {"a use of enc", with(rsa, "use", "enc")},
      {"an HMAC secret (oct)", {{"kty", "oct"}, {"kid", "hs"}, {"k", "c2VjcmV0"}}},
      {"an unknown kty", with(rsa, "kty", "DSA")},
      {"RSA without e", with(rsa, "e", nullptr)},
      {"RSA n not base64url", with(rsa, "n", "a+b/")},
      {"RSA of 1024 bits", with(rsa, "n", base64::EncodeUrl(small_n))},
      {"RSA n with a leading zero",
       with(rsa, "n", base64::EncodeUrl(std::string(1, '\0') + small_n + small_n))},
      {"EC on P-384", with(ec, "crv", "P-384")},
      {"EC x cut short", with(ec, "x", base64::EncodeUrl(std::string(31, 'x')))},
      {"EC point off the curve", with(ec, "y", base64::EncodeUrl(y))},
      {"OKP X25519", with(ed, "crv", "X25519")},
      {"OKP Ed448", with(ed, "crv", "Ed448")},
      {"Ed25519 x of 31 bytes", with(ed, "x", base64::EncodeUrl(std::string(31, 'x')))},
      {"not an object", "rsa-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Expected<KeySet> set = ParseJwks(testing::JwksDocument(Json::array({c.jwk, ed})));
    ASSERT_TRUE(set) << set.error().text;
    EXPECT_EQ(set->skipped(), 1u);
    ASSERT_EQ(set->keys().size(), 1u);
    EXPECT_EQ(set->keys()[0].kid, "ed-1");
  }
}

TEST_F(JwksTest, RefusesDocumentsThatAreNotKeySets) {
  const Json rsa = testing::PublicJwk(*rsa_, "rsa-1");
  Json sixty_four = Json::array();
  for (size_t i = 0; i < kMaxKeys; ++i) sixty_four.push_back(rsa);
  Json sixty_five = sixty_four;
  sixty_five.push_back(rsa);
  const struct {
    std::string_view what;
    std::string document;
    std::string_view error;
  } cases[] = {
      {"not JSON", "{keys", "JWKS: "},
      {"an array", Json::array({rsa}).dump(), "JWKS: no \"keys\" array"},
      {"no keys", R"({"jwks":[]})", "JWKS: no \"keys\" array"},
      {"keys an object", Json{{"keys", rsa}}.dump(), "JWKS: no \"keys\" array"},
      {"65 keys", testing::JwksDocument(sixty_five), "JWKS: more than 64 keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Expected<KeySet> set = ParseJwks(c.document);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text.substr(0, c.error.size()), c.error) << set.error().text;
  }
  // 64 keys are a key set.
  const Expected<KeySet> set = ParseJwks(testing::JwksDocument(sixty_four));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->keys().size(), kMaxKeys);
}

}  // namespace
}  // namespace orvane::oauth
