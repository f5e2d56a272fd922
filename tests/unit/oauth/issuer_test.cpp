// The issuer's keys: where discovery looks, what metadata is accepted, and
// the rules of fetching the keys again (at most once per interval on demand,
// concurrent askers sharing one fetch, keys kept while the issuer fails),
// over a fetch the test answers and a clock it moves.

#include "oauth/issuer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "json/writer.h"
#include "support/jose_keys.h"

namespace orvane::oauth {
namespace {

using std::chrono::seconds;

constexpr char kIssuer[] = "https://login.example.test/realms/main";
constexpr char kJwksUri[] = "https://login.example.test/realms/main/keys";
constexpr char kRfc8414Url[] =
    "https://login.example.test/.well-known/oauth-authorization-server/realms/main";
constexpr char kResource[] = "https://mcp.example.test/mcp";

TEST(MetadataUrlsTest, WellKnownPlaces) {
  const struct {
    const char* issuer;
    std::vector<std::string> urls;
  } cases[] = {
      {"https://login.example.test",
       {"https://login.example.test/.well-known/oauth-authorization-server",
        "https://login.example.test/.well-known/openid-configuration"}},
      {"https://login.example.test/",
       {"https://login.example.test/.well-known/oauth-authorization-server",
        "https://login.example.test/.well-known/openid-configuration"}},
      {"https://login.example.test:8443/realms/main/",
       {"https://login.example.test:8443/.well-known/oauth-authorization-server/realms/main",
        "https://login.example.test:8443/.well-known/openid-configuration/realms/main",
        "https://login.example.test:8443/realms/main/.well-known/openid-configuration"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issuer);
    const Expected<std::vector<std::string>> urls = MetadataUrls(c.issuer);
    ASSERT_TRUE(urls.has_value()) << urls.error().text;
    EXPECT_EQ(*urls, c.urls);
  }
  EXPECT_FALSE(MetadataUrls("login.example.test").has_value());
}

TEST(JwksUriOfTest, MetadataMustNameTheIssuer) {
  const struct {
    const char* document;
    const char* failure;  // null: accepted
  } cases[] = {
      {R"({"issuer":"https://login.example.test/realms/main","jwks_uri":"https://k.example.test/j"})",
       nullptr},
      {"<html>not found</html>", "the answer is not a JSON object"},
      {R"(["issuer"])", "the answer is not a JSON object"},
      {R"({"jwks_uri":"https://k.example.test/j"})", "the metadata has no \"issuer\""},
      {R"({"issuer":"https://login.example.test/realms/main/","jwks_uri":"https://k/j"})",
       "the metadata names another issuer"},
      {R"({"issuer":"https://evil.example.test","jwks_uri":"https://k/j"})",
       "the metadata names another issuer"},
      {R"({"issuer":"https://login.example.test/realms/main"})",
       "the metadata has no \"jwks_uri\""},
      {R"({"issuer":"https://login.example.test/realms/main","jwks_uri":"http://k.example.test/j"})",
       "jwks_uri \"http://k.example.test/j\" is not https: http is accepted only for a loopback "
       "host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const Expected<std::string> uri = JwksUriOf(c.document, kIssuer);
    if (c.failure == nullptr) {
      EXPECT_TRUE(uri.has_value()) << uri.error().text;
    } else {
      ASSERT_FALSE(uri.has_value());
      EXPECT_EQ(uri.error().text, c.failure);
    }
  }
}

// A fetch whose requests wait until the test answers them, and a clock the
// test moves.
struct Rig {
  struct Pending {
    std::string url;
    FetchDone done;
  };
  std::deque<Pending> pending;
  std::vector<std::string> fetched;  // every URL asked for, in order
  std::chrono::steady_clock::time_point now{seconds(1000)};
  testing::KeyPair rsa = testing::MakeRsa();
  testing::KeyPair next = testing::MakeRsa();
  std::string metadata = json::Write(Json{{"issuer", kIssuer}, {"jwks_uri", kJwksUri}});
  std::string jwks = testing::JwksDocument(Json::array({testing::PublicJwk(rsa, "rsa-1")}));

  IssuerKeys keys{kIssuer,
                  [this](const std::string& url, FetchDone done) {
                    fetched.push_back(url);
                    pending.push_back({url, std::move(done)});
                  },
                  [this] { return now; }};

  // Answers the oldest request with |body|, or fails it when |body| is null.
  void Answer(const char* body) {
    ASSERT_FALSE(pending.empty());
    Pending p = std::move(pending.front());
    pending.pop_front();
    if (body == nullptr) {
      p.done(Fail("GET \"" + p.url + "\": Couldn't connect to server"));
    } else {
      p.done(std::string(body));
    }
  }
  // Answers the oldest request as the issuer does: metadata or keys.
  void AnswerAsIssuer() {
    ASSERT_FALSE(pending.empty());
    Answer(pending.front().url == kJwksUri ? jwks.c_str() : metadata.c_str());
  }
  void Discovered() {
    keys.Start();
    AnswerAsIssuer();
    AnswerAsIssuer();
    ASSERT_NE(keys.Current(), nullptr);
    fetched.clear();
  }
};

TEST(IssuerKeysTest, StartDiscoversTheKeys) {
  Rig rig;
  EXPECT_EQ(rig.keys.Current(), nullptr);
  rig.keys.Start();
  rig.AnswerAsIssuer();
  rig.AnswerAsIssuer();
  EXPECT_EQ(rig.fetched, (std::vector<std::string>{kRfc8414Url, kJwksUri}));
  ASSERT_NE(rig.keys.Current(), nullptr);
  EXPECT_EQ(rig.keys.Current()->keys().size(), 1u);
  EXPECT_TRUE(rig.pending.empty());
}

TEST(IssuerKeysTest, DiscoveryFallsBackToOpenIdConnect) {
  Rig rig;
  rig.keys.Start();
  rig.Answer(R"({"error":"not found"})");  // the RFC 8414 place
  rig.Answer(nullptr);                     // the OpenID Connect place before the path
  rig.AnswerAsIssuer();                    // after the path
  rig.AnswerAsIssuer();                    // the keys
  EXPECT_EQ(rig.fetched.size(), 4u);
  EXPECT_EQ(rig.fetched[2], std::string(kIssuer) + "/.well-known/openid-configuration");
  EXPECT_NE(rig.keys.Current(), nullptr);
}

// Asked again and again: one fetch at a time, that every asker shares, and
// one per interval; the keys held stay when a fetch fails.
TEST(IssuerKeysTest, RefetchesAtMostOncePerInterval) {
  Rig rig;
  rig.Discovered();
  const auto first = rig.keys.Current();
  int handed = 0;
  std::shared_ptr<const KeySet> last;
  auto ask = [&] {
    rig.keys.Refetch([&](std::shared_ptr<const KeySet> keys) {
      ++handed;
      last = std::move(keys);
    });
  };
  // Three askers while one fetch runs: one fetch, all three answered when it ends.
  ask();
  ask();
  ask();
  EXPECT_EQ(rig.fetched, std::vector<std::string>{kJwksUri});
  EXPECT_EQ(handed, 0);
  rig.jwks = testing::JwksDocument(
      Json::array({testing::PublicJwk(rig.rsa, "rsa-1"), testing::PublicJwk(rig.next, "rsa-2")}));
  rig.AnswerAsIssuer();
  EXPECT_EQ(handed, 3);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->keys().size(), 2u);
  EXPECT_NE(last, first);

  // Within the interval: no fetch, the keys held at once.
  rig.now += kRefetchInterval - seconds(1);
  for (int i = 0; i < 100; ++i) ask();
  EXPECT_EQ(rig.fetched.size(), 1u);
  EXPECT_EQ(handed, 103);
  EXPECT_EQ(last->keys().size(), 2u);

  // After it: one more fetch; its failure keeps the keys held.
  rig.now += seconds(1);
  ask();
  ask();
  EXPECT_EQ(rig.fetched.size(), 2u);
  rig.Answer(nullptr);
  EXPECT_EQ(handed, 105);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->keys().size(), 2u);
  EXPECT_EQ(rig.keys.Current()->keys().size(), 2u);
}

// An issuer down at start: no keys; the first ask tries discovery again at
// once, later ones once per interval.
TEST(IssuerKeysTest, AnIssuerDownAtStartIsTriedOnDemand) {
  Rig rig;
  rig.keys.Start();
  rig.Answer(nullptr);
  rig.Answer(nullptr);
  rig.Answer(nullptr);
  EXPECT_EQ(rig.keys.Current(), nullptr);
  EXPECT_TRUE(rig.pending.empty());
  rig.fetched.clear();

  std::vector<std::shared_ptr<const KeySet>> handed;
  auto ask = [&] {
    rig.keys.Refetch([&](std::shared_ptr<const KeySet> k) { handed.push_back(std::move(k)); });
  };
  ask();
  ASSERT_EQ(rig.fetched.size(), 1u);
  EXPECT_EQ(rig.fetched[0], kRfc8414Url);
  rig.Answer(nullptr);
  rig.Answer(nullptr);
  rig.Answer(nullptr);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], nullptr);
  ask();
  EXPECT_EQ(rig.fetched.size(), 3u);  // nothing more within the interval
  EXPECT_EQ(handed.size(), 2u);
  rig.now += kRefetchInterval;
  ask();
  rig.AnswerAsIssuer();
  rig.AnswerAsIssuer();
  ASSERT_EQ(handed.size(), 3u);
  ASSERT_NE(handed[2], nullptr);
  EXPECT_EQ(handed[2]->keys().size(), 1u);
}

// CheckToken over the rig: a token under a new key id is accepted after one
// refetch (key rotation), a forged key id refused after that same fetch, and
// any token answered kUnavailable while no keys are known.
TEST(CheckTokenTest, UnknownKeyIdsAndNoKeys) {
  Rig rig;
  const auto now_s =
      std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const Json claims = {{"iss", kIssuer},
                       {"aud", kResource},
                       {"sub", "user-42"},
                       {"iat", now_s - 5},
                       {"exp", now_s + 3600}};
  const Expectations expect{kIssuer, kResource, {}};
  // For a check answered at once (its callback runs before CheckToken returns).
  auto check = [&](const std::string& token) {
    std::optional<Expected<Claims>> out;
    CheckToken(rig.keys, token, expect, &std::chrono::system_clock::now,
               [&](Expected<Claims> c) { out = std::move(c); });
    return out;
  };
  auto token_of = [&](const testing::KeyPair& key, std::string_view kid) {
    return testing::SignedToken({{"alg", "RS256"}, {"kid", kid}}, claims, key);
  };

  // No keys known: the token waits for the fetch it started, then kUnavailable.
  rig.keys.Start();
  rig.Answer(nullptr);
  rig.Answer(nullptr);
  rig.Answer(nullptr);
  std::optional<Expected<Claims>> waiting;
  CheckToken(rig.keys, token_of(rig.rsa, "rsa-1"), expect, &std::chrono::system_clock::now,
             [&](Expected<Claims> c) { waiting = std::move(c); });
  EXPECT_FALSE(waiting.has_value());
  rig.Answer(nullptr);
  rig.Answer(nullptr);
  rig.Answer(nullptr);
  ASSERT_TRUE(waiting.has_value());
  ASSERT_FALSE(waiting->has_value());
  EXPECT_EQ(waiting->error().kind, ErrorKind::kUnavailable);
  // Within the interval: answered at once, nothing fetched.
  const auto at_once = check(token_of(rig.rsa, "rsa-1"));
  ASSERT_TRUE(at_once.has_value());
  ASSERT_FALSE(at_once->has_value());
  EXPECT_EQ(at_once->error().kind, ErrorKind::kUnavailable);
  EXPECT_TRUE(rig.pending.empty());

  // The issuer back, after the interval: the keys read, the token accepted.
  rig.now += kRefetchInterval;
  const std::string good = token_of(rig.rsa, "rsa-1");
  std::optional<Expected<Claims>> first;
  CheckToken(rig.keys, good, expect, &std::chrono::system_clock::now,
             [&](Expected<Claims> c) { first = std::move(c); });
  rig.AnswerAsIssuer();
  rig.AnswerAsIssuer();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->has_value());
  // Held keys: checked at once, nothing fetched.
  const size_t fetched = rig.fetched.size();
  const auto again = check(good);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
  EXPECT_EQ(rig.fetched.size(), fetched);

  // The issuer rotates to a new key: a token under it makes one fetch.
  rig.now += kRefetchInterval;
  rig.jwks = testing::JwksDocument(
      Json::array({testing::PublicJwk(rig.rsa, "rsa-1"), testing::PublicJwk(rig.next, "rsa-2")}));
  std::optional<Expected<Claims>> rotated;
  CheckToken(rig.keys, token_of(rig.next, "rsa-2"), expect, &std::chrono::system_clock::now,
             [&](Expected<Claims> c) { rotated = std::move(c); });
  EXPECT_FALSE(rotated.has_value());
  rig.AnswerAsIssuer();
  ASSERT_TRUE(rotated.has_value());
  EXPECT_TRUE(rotated->has_value()) << rotated->error().text;
  EXPECT_EQ(rig.fetched.size(), fetched + 1);
  // A forged key id right after: no fetch, refused as unknown.
  const auto forged = check(token_of(rig.next, "forged"));
  ASSERT_TRUE(forged.has_value());
  ASSERT_FALSE(forged->has_value());
  EXPECT_EQ(forged->error().kind, ErrorKind::kUnknownKey);
  EXPECT_EQ(rig.fetched.size(), fetched + 1);
  EXPECT_TRUE(rig.pending.empty());
}

}  // namespace
}  // namespace orvane::oauth
