// JWT access tokens: good tokens of each algorithm accepted with their
// claims, and one table of forged and wrong tokens, each refused with its
// reason. The keys are made when the tests start and the tokens signed here.

#include "oauth/jwt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "support/jose_keys.h"
#include "text/base64.h"

namespace orvane::oauth {
namespace {

using namespace std::string_view_literals;
using testing::KeyPair;
using testing::SignedToken;

constexpr std::string_view kIssuer = "https://login.example.com/realms/main";
constexpr std::string_view kResource = "https://mcp.example.com/mcp";
constexpr std::int64_t kNow = 1'900'000'000;

std::chrono::system_clock::time_point Now() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
}

// The keys of one test run: the issuer's RSA, EC and Ed25519 keys, published
// in its JWKS, and an RSA key that is not.
struct Keys {
  KeyPair rsa = testing::MakeRsa();
  KeyPair ec = testing::MakeEc();
  KeyPair ed = testing::MakeEd25519();
  KeyPair stranger = testing::MakeRsa();
  KeySet set;

  Keys() {
    Expected<KeySet> parsed = ParseJwks(testing::JwksDocument(Json::array({
        testing::PublicJwk(rsa, "rsa-1"),
        testing::PublicJwk(ec, "ec-1"),
        testing::PublicJwk(ed, "ed-1"),
    })));
    if (parsed) set = std::move(*parsed);
  }
};

class JwtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = new Keys(); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(keys_->set.keys().size(), 3u); }

  // The claims of a good token: this issuer, this resource, valid for an hour.
  static Json GoodClaims() {
    return {{"iss", kIssuer},   {"aud", kResource}, {"sub", "user-42"},   {"client_id", "claude"},
            {"iat", kNow - 10}, {"nbf", kNow - 10}, {"exp", kNow + 3600}, {"scope", "orvane.read"}};
  }
  static Json Header(std::string_view alg, std::string_view kid) {
    return {{"alg", alg}, {"kid", kid}, {"typ", "at+jwt"}};
  }
  // A good RS256 token, its claims changed by |change|.
  static std::string Rs256(const std::function<void(Json&)>& change) {
    Json claims = GoodClaims();
    change(claims);
    return SignedToken(Header("RS256", "rsa-1"), claims, keys_->rsa);
  }

  static Expected<Claims> Check(std::string_view token, std::vector<std::string> scopes = {}) {
    return Verify(token, keys_->set,
                  Expectations{std::string(kIssuer), std::string(kResource), std::move(scopes)},
                  Now());
  }

  static Keys* keys_;
};

Keys* JwtTest::keys_ = nullptr;

TEST_F(JwtTest, AcceptsAGoodTokenOfEachAlgorithm) {
  const struct {
    std::string_view alg;
    std::string_view kid;
    const KeyPair& pair;
  } cases[] = {
      {"RS256", "rsa-1", keys_->rsa},
      {"PS256", "rsa-1", keys_->rsa},
      {"ES256", "ec-1", keys_->ec},
      {"EdDSA", "ed-1", keys_->ed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alg);
    const std::string token = SignedToken(Header(c.alg, c.kid), GoodClaims(), c.pair);
    const Expected<Claims> claims = Check(token, {"orvane.read"});
    ASSERT_TRUE(claims) << claims.error().text;
    EXPECT_EQ(claims->subject, "user-42");
    EXPECT_EQ(claims->client_id, "claude");
    EXPECT_EQ(claims->alg, c.alg);
    EXPECT_EQ(claims->kid, c.kid);
    EXPECT_EQ(claims->expires_at, kNow + 3600);
    EXPECT_EQ(claims->scopes, std::vector<std::string>{"orvane.read"});
  }
}

// Each forged or wrong token is refused, for its own reason: the error's
// kind, and the start of its text, which goes to the log.
TEST_F(JwtTest, RefusesForgedAndWrongTokensEachWithItsReason) {
  const Json claims = GoodClaims();
  const std::string good = Rs256([](Json&) {});
  const std::string good_input = good.substr(0, good.rfind('.'));
  const std::string good_signature = good.substr(good.rfind('.'));

  // The payload changed after signing: another subject, the signature kept.
  Json changed = claims;
  changed["sub"] = "admin";
  const std::string tampered =
      testing::SigningInput(Header("RS256", "rsa-1"), changed) + good_signature;

  // HS256 keyed with the RSA public key, as a library that takes the key's
  // bytes for any algorithm would verify it.
  const std::string hs_input = testing::SigningInput(Header("HS256", "rsa-1"), claims);
  Expected<std::string> mac = crypto::HmacSha256(testing::PublicPem(keys_->rsa), hs_input);
  ASSERT_TRUE(mac);
  const std::string hs256 = hs_input + "." + base64::EncodeUrl(*mac);

  const std::string none_input = testing::SigningInput(Header("none", "rsa-1"), claims);

  // A signed payload that is not a JSON object.
  const std::string array_input =
      base64::EncodeUrl(Header("RS256", "rsa-1").dump()) + "." + base64::EncodeUrl("[1,2]");
  const std::string signed_array =
      array_input + "." + base64::EncodeUrl(testing::Sign("RS256", keys_->rsa, array_input));

  // An ES256 signature whose r || s is cut short.
  std::string es = SignedToken(Header("ES256", "ec-1"), claims, keys_->ec);
  const std::string es_input = es.substr(0, es.rfind('.'));
  const std::string es_short =
      es_input + "." + base64::EncodeUrl(testing::Sign("ES256", keys_->ec, es_input).substr(0, 63));

  const struct {
    std::string_view what;
    std::string token;
    ErrorKind kind;
    std::string_view reason;
  } cases[] = {
      {"expired", Rs256([](Json& c) { c["exp"] = kNow - 61; }), ErrorKind::kOther, "expired"},
      {"not yet valid", Rs256([](Json& c) { c["nbf"] = kNow + 120; }), ErrorKind::kOther,
       "not yet valid (nbf)"},
      {"issued in the future", Rs256([](Json& c) { c["iat"] = kNow + 120; }), ErrorKind::kOther,
       "not yet valid (iat)"},
      {"wrong iss", Rs256([](Json& c) { c["iss"] = "https://evil.example.com"; }),
       ErrorKind::kOther, "wrong issuer"},
      {"no iss", Rs256([](Json& c) { c.erase("iss"); }), ErrorKind::kOther, "wrong issuer"},
      {"aud of another resource",
       Rs256([](Json& c) { c["aud"] = "https://other.example.com/mcp"; }), ErrorKind::kOther,
       "audience is another resource"},
      {"aud array without this resource", Rs256([](Json& c) {
         c["aud"] = {"https://other.example.com/mcp", "account"};
       }),
       ErrorKind::kOther, "audience is another resource"},
      {"aud a prefix of this resource",
       Rs256([](Json& c) { c["aud"] = "https://mcp.example.com"; }), ErrorKind::kOther,
       "audience is another resource"},
      {"no aud", Rs256([](Json& c) { c.erase("aud"); }), ErrorKind::kOther, "no audience"},
      {"no exp", Rs256([](Json& c) { c.erase("exp"); }), ErrorKind::kOther, "no expiry"},
      {"exp not a number", Rs256([](Json& c) { c["exp"] = "tomorrow"; }), ErrorKind::kOther,
       "malformed token: \"exp\" is not a date"},
      {"signature of another key", SignedToken(Header("RS256", "rsa-1"), claims, keys_->stranger),
       ErrorKind::kOther, "bad signature"},
      {"alg none, no signature", none_input + ".", ErrorKind::kOther,
       "algorithm not allowed: none"},
      {"alg none with a signature", none_input + good_signature, ErrorKind::kOther,
       "algorithm not allowed: none"},
      {"an alg that is no name, not repeated to the log",
       base64::EncodeUrl(R"({"alg":"RS\n256","kid":"rsa-1"})") + good.substr(good.find('.')),
       ErrorKind::kOther, "algorithm not allowed: (not a name)"},
      {"HS256 signed with the RSA public key", hs256, ErrorKind::kOther,
       "algorithm not allowed: HS256"},
      {"payload changed after signing", tampered, ErrorKind::kOther, "bad signature"},
      {"a PS256 signature under an RS256 header",
       good_input + "." + base64::EncodeUrl(testing::Sign("PS256", keys_->rsa, good_input)),
       ErrorKind::kOther, "bad signature"},
      {"no signature", good_input + ".", ErrorKind::kOther, "bad signature"},
      {"ES256 signature cut short", es_short, ErrorKind::kOther, "bad signature"},
      {"ES256 header on the RSA key", SignedToken(Header("ES256", "rsa-1"), claims, keys_->ec),
       ErrorKind::kOther, "key type does not match algorithm ES256"},
      {"RS256 header on the EC key", SignedToken(Header("RS256", "ec-1"), claims, keys_->rsa),
       ErrorKind::kOther, "key type does not match algorithm RS256"},
      {"unknown kid", SignedToken(Header("RS256", "rotated-away"), claims, keys_->rsa),
       ErrorKind::kUnknownKey, "unknown key id"},
      {"over 16 KiB", Rs256([](Json& c) { c["pad"] = std::string(kMaxTokenBytes, 'x'); }),
       ErrorKind::kTooLarge, "token larger than 16384 bytes"},
      {"two parts", "eyJhbGciOiJSUzI1NiJ9.e30", ErrorKind::kOther,
       "malformed token: not three parts"},
      {"four parts", good + ".x", ErrorKind::kOther, "malformed token: not three parts"},
      {"empty header", good.substr(good.find('.')), ErrorKind::kOther,
       "malformed token: an empty part"},
      {"header not base64url", "eyJ+bGc." + good.substr(good.find('.') + 1), ErrorKind::kOther,
       "malformed token: header is not base64url"},
      {"header not JSON", base64::EncodeUrl("{alg") + good.substr(good.find('.')),
       ErrorKind::kOther, "malformed token: header is not a JSON object"},
      {"header without alg", base64::EncodeUrl(R"({"kid":"rsa-1"})") + good.substr(good.find('.')),
       ErrorKind::kOther, "malformed token: no \"alg\""},
      {"header without kid", base64::EncodeUrl(R"({"alg":"RS256"})") + good.substr(good.find('.')),
       ErrorKind::kOther, "malformed token: no \"kid\""},
      {"header with crit",
       SignedToken({{"alg", "RS256"}, {"kid", "rsa-1"}, {"crit", {"exp"}}}, claims, keys_->rsa),
       ErrorKind::kOther, "malformed token: \"crit\" header"},
      {"signature not base64url", good_input + ".a+b/", ErrorKind::kOther,
       "malformed token: signature is not base64url"},
      {"signed payload not a JSON object", signed_array, ErrorKind::kOther,
       "malformed token: payload is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Expected<Claims> result = Check(c.token);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().text.substr(0, c.reason.size()), c.reason) << result.error().text;
    // The reason is for the log: no part of the token is in it.
    for (size_t at = 0; at + 16 <= c.token.size(); at += 16) {
      EXPECT_EQ(result.error().text.find(c.token.substr(at, 16)), std::string::npos);
    }
  }
}

// The clocks may differ by 60 s: a token is good until 60 s after "exp" and
// from 60 s before "nbf" and "iat".
TEST_F(JwtTest, AllowsSixtySecondsOfClockDifference) {
  const struct {
    std::string_view claim;
    std::int64_t at;
    bool accepted;
  } cases[] = {
      {"exp", kNow - 59, true},  {"exp", kNow - 60, false}, {"nbf", kNow + 60, true},
      {"nbf", kNow + 61, false}, {"iat", kNow + 60, true},  {"iat", kNow + 61, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.claim) + " " + std::to_string(c.at - kNow));
    const std::string claim(c.claim);
    const Expected<Claims> result = Check(Rs256([&](Json& j) { j[claim] = c.at; }));
    EXPECT_EQ(static_cast<bool>(result), c.accepted);
  }
  // A NumericDate may have a fraction.
  EXPECT_TRUE(Check(Rs256([](Json& j) { j["exp"] = kNow + 0.5; })));
}

TEST_F(JwtTest, AcceptsAnAudienceArrayThatNamesThisResource) {
  const Expected<Claims> result = Check(Rs256([](Json& c) {
    c["aud"] = {"account", std::string(kResource)};
  }));
  EXPECT_TRUE(result) << result.error().text;
}

// Scopes from "scope" (space-separated) or "scp" (an array, or a string):
// every required one must be held, or the refusal is "insufficient scope".
TEST_F(JwtTest, RequiresEveryScopeFromScopeOrScp) {
  const std::vector<std::string> required = {"orvane.read", "orvane.write"};
  const struct {
    std::string_view what;
    Json scope;  // null: no "scope"
    Json scp;    // null: no "scp"
    bool accepted;
  } cases[] = {
      {"scope holding both", "orvane.read orvane.write", nullptr, true},
      {"scope with more, extra spaces", " x  orvane.write orvane.read ", nullptr, true},
      {"scp array holding both", nullptr, {"orvane.write", "orvane.read"}, true},
      {"scp string holding both", nullptr, "orvane.write orvane.read", true},
      {"one in each", "orvane.read", {"orvane.write"}, true},
      {"scope holding one", "orvane.read", nullptr, false},
      {"scp holding one", nullptr, {"orvane.write"}, false},
      {"scopes run together", "orvane.readorvane.write", nullptr, false},
      {"a scope's prefix", "orvane.rea orvane.write", nullptr, false},
      {"no scopes", nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string token = Rs256([&](Json& j) {
      j.erase("scope");
      if (!c.scope.is_null()) j["scope"] = c.scope;
      if (!c.scp.is_null()) j["scp"] = c.scp;
    });
    const Expected<Claims> result = Check(token, required);
    if (c.accepted) {
      EXPECT_TRUE(result) << result.error().text;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, ErrorKind::kInsufficientScope);
      EXPECT_EQ(result.error().text.substr(0, 14), "missing scope ");
    }
  }
  // Without required scopes, a token without any is accepted.
  EXPECT_TRUE(Check(Rs256([](Json& j) { j.erase("scope"); })));
}

// The size limit holds at exactly 16 KiB: the largest token within it is
// read, one byte more is refused as too large.
TEST_F(JwtTest, RefusesTokensOver16KiBAtTheLimit) {
  const auto padded = [](size_t pad) {
    return Rs256([&](Json& c) { c["pad"] = std::string(pad, 'x'); });
  };
  // Each byte of padding adds one or two characters to the token.
  size_t pad = (kMaxTokenBytes - padded(0).size()) * 3 / 4 - 4;
  std::string largest_good = padded(pad);
  ASSERT_LE(largest_good.size(), kMaxTokenBytes);
  std::string smallest_bad;
  for (;; ++pad) {
    std::string token = padded(pad + 1);
    if (token.size() > kMaxTokenBytes) {
      smallest_bad = std::move(token);
      break;
    }
    largest_good = std::move(token);
  }
  EXPECT_GE(largest_good.size(), kMaxTokenBytes - 1);
  const Expected<Claims> good = Check(largest_good);
  EXPECT_TRUE(good) << good.error().text;
  const Expected<Claims> refused = Check(smallest_bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kTooLarge);
}

// A key that names its algorithm is used with that algorithm only.
TEST_F(JwtTest, KeepsAKeyToTheAlgorithmItNames) {
  Json jwk = testing::PublicJwk(keys_->rsa, "rsa-1");
  jwk["alg"] = "RS256";
  Expected<KeySet> set = ParseJwks(testing::JwksDocument(Json::array({jwk})));
  ASSERT_TRUE(set);
  const Expectations expect{std::string(kIssuer), std::string(kResource), {}};
  EXPECT_TRUE(
      Verify(SignedToken(Header("RS256", "rsa-1"), GoodClaims(), keys_->rsa), *set, expect, Now()));
  const Expected<Claims> ps =
      Verify(SignedToken(Header("PS256", "rsa-1"), GoodClaims(), keys_->rsa), *set, expect, Now());
  ASSERT_FALSE(ps);
  EXPECT_EQ(ps.error().text, "key is for another algorithm than PS256");
}

}  // namespace
}  // namespace orvane::oauth
