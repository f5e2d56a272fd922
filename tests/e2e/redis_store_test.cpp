// Servers on separate folders sharing their token through a real redis-server
// of the test's own (TOKEN_STORE=redis://...), against an Open API that
// revokes a token as soon as it issues the next: they fetch one token between
// them; two applications on one store never share one; what Redis holds is
// sealed, under a key without the app id; Redis stopped, calls go on and the
// outage is logged once; a Redis that answers nothing costs a call about the
// 1 s limit; and --check's line for the store.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "openapi/token_cache.h"
#include "support/endpoints.h"
#include "support/mcp_lines.h"
#include "support/redis_server.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

namespace cache = openapi::token_cache;
using Env = std::map<std::string, std::string>;

constexpr const char* kToolPath = PathOf("get_user_info");
constexpr char kToolReply[] = R"({"code":0,"msg":"ok","data":{"name":"n"}})";
constexpr char kRevokedReply[] = R"({"code":40102,"msg":"access_token 已失效"})";
constexpr char kDownLine[] = "the token store cannot be reached: calls go on";
constexpr char kBackLine[] = "the token store answers again";

// The Open API's view: each token request issues "tok-N" and revokes the
// one before it; a call passes only with the token issued last.
class RevokingIssuer {
 public:
  explicit RevokingIssuer(StubOpenApi& stub) {
    stub.Reply(kTokenPath, [this](const RecordedRequest&) {
      const std::lock_guard<std::mutex> lock(mu_);
      current_ = "tok-" + std::to_string(++issued_);
      return StubReply{TokenReply(current_, static_cast<long long>(std::time(nullptr)) + 7200)};
    });
    stub.Reply(kToolPath, [this](const RecordedRequest& r) {
      const std::lock_guard<std::mutex> lock(mu_);
      const auto it = r.headers.find("access_token");
      return StubReply{it != r.headers.end() && it->second == current_ ? kToolReply
                                                                       : kRevokedReply};
    });
  }

 private:
  std::mutex mu_;
  std::string current_;
  int issued_ = 0;
};

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

Env StoreEnv(const std::string& dir, const RedisServer& redis) {
  Env env = LocalEnv(dir);
  env["TOKEN_STORE"] = "redis://127.0.0.1:" + std::to_string(redis.port());
  return env;
}

// Every key the store holds.
std::vector<std::string> Keys(RedisServer& redis) {
  std::vector<std::string> keys;
  const std::string all = redis.Query({"KEYS", "*"});
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    keys.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return keys;
}

// The key that holds the sealed token: "orvane:token:" and 64 hex digits.
std::optional<std::string> TokenKey(RedisServer& redis) {
  for (const std::string& key : Keys(redis)) {
    if (key.rfind("orvane:token:", 0) == 0 && key.find(':', 13) == std::string::npos) return key;
  }
  return std::nullopt;
}

TEST(RedisStoreE2E, ServersSharingAStoreFetchOneSealedToken) {
  SKIP_WITHOUT_REDIS();
  RedisServer redis;
  StubOpenApi stub;
  RevokingIssuer issuer(stub);
  TempDir one, two;  // no folder shared
  std::vector<std::unique_ptr<ServerProcess>> servers;
  servers.push_back(std::make_unique<ServerProcess>(StoreEnv(one.path(), redis)));
  servers.push_back(std::make_unique<ServerProcess>(StoreEnv(two.path(), redis)));
  for (int round = 0; round < 3; ++round) {
    // Both at once, so that their refreshes meet on a cold store.
    for (size_t i = 0; i < servers.size(); ++i) {
      servers[i]->Send(CallLine(round * 2 + static_cast<int>(i), "get_user_info", nullptr));
    }
    for (size_t i = 0; i < servers.size(); ++i) {
      const int id = round * 2 + static_cast<int>(i);
      EXPECT_EQ(servers[i]->ReadLine(), TextResult(id, kToolReply)) << "server " << i;
    }
  }
  EXPECT_EQ(stub.requests_to(kTokenPath).size(), 1u);
  EXPECT_FALSE(Exists(cache::CachePath(one.path())));
  EXPECT_FALSE(Exists(cache::CachePath(two.path())));

  // The value is sealed: no token in the clear, and it opens with the
  // credentials' key to the token reply; no key names the app id.
  const std::optional<std::string> key = TokenKey(redis);
  ASSERT_TRUE(key) << redis.Query({"KEYS", "*"});
  EXPECT_EQ(key->size(), 13u + 64u) << *key;
  for (const std::string& k : Keys(redis)) EXPECT_EQ(k.find("test-app"), std::string::npos) << k;
  const std::string sealed = redis.Query({"GET", *key});
  EXPECT_EQ(sealed.find("tok-1"), std::string::npos);
  EXPECT_EQ(sealed.find("access_token"), std::string::npos);
  const std::string derived = cache::DeriveKey("test-app", "test-secret").value_or("");
  const Expected<std::string> opened = cache::Open(derived, sealed);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_TRUE(Contains(*opened, "\"tok-1\"")) << *opened;
  const long long left = std::stoll(redis.Query({"PTTL", *key}));
  EXPECT_GT(left, 7000'000);
  EXPECT_LE(left, 7200'000);
  for (auto& server : servers) {
    EXPECT_FALSE(Contains(server->Stderr(), "tok-1")) << server->Stderr();
  }
}

TEST(RedisStoreE2E, TwoApplicationsOnOneStoreNeverShareAToken) {
  SKIP_WITHOUT_REDIS();
  RedisServer redis;
  StubOpenApi stub;
  stub.Reply(kToolPath, StubReply{kToolReply});
  int issued = 0;
  std::mutex mu;
  stub.Reply(kTokenPath, [&](const RecordedRequest&) {
    const std::lock_guard<std::mutex> lock(mu);
    return StubReply{TokenReply("tok-" + std::to_string(++issued),
                                static_cast<long long>(std::time(nullptr)) + 7200)};
  });
  TempDir dir;
  const struct {
    const char* app_id;
    const char* secret;
  } apps[] = {{"app-one", "test-secret"}, {"app-two", "test-secret"}, {"app-one", "other"}};
  std::vector<std::string> used;
  for (int round = 0; round < 2; ++round) {
    for (const auto& app : apps) {
      Env env = StoreEnv(dir.path(), redis);
      env["APP_ID"] = app.app_id;
      env["APP_SECRET"] = app.secret;
      ServerProcess server(env);
      EXPECT_EQ(server.Call(CallLine(1, "get_user_info", nullptr)), TextResult(1, kToolReply));
    }
  }
  const auto calls = stub.requests_to(kToolPath);
  ASSERT_EQ(calls.size(), 6u);
  // One token per set of credentials, each reused by the second round.
  EXPECT_EQ(stub.requests_to(kTokenPath).size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].headers.at("access_token"), calls[i + 3].headers.at("access_token"));
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(calls[i].headers.at("access_token"), calls[j].headers.at("access_token"));
    }
  }
  size_t token_keys = 0;
  for (const std::string& key : Keys(redis)) {
    EXPECT_EQ(key.find("app-"), std::string::npos) << key;
    if (key.rfind("orvane:token:", 0) == 0 && key.find(':', 13) == std::string::npos) ++token_keys;
  }
  EXPECT_EQ(token_keys, 3u);
}

TEST(RedisStoreE2E, RedisStoppedCallsGoOnAndTheOutageIsLoggedOnce) {
  SKIP_WITHOUT_REDIS();
  RedisServer redis;
  StubOpenApi stub;
  RevokingIssuer issuer(stub);
  TempDir dir;
  ServerProcess server(StoreEnv(dir.path(), redis));
  int id = 1;
  ASSERT_EQ(server.Call(CallLine(id, "get_user_info", nullptr)), TextResult(id, kToolReply));

  redis.Kill();
  ASSERT_TRUE(server.WaitForStderr(kDownLine, 5000)) << server.Stderr();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    ++id;
    EXPECT_EQ(server.Call(CallLine(id, "get_user_info", nullptr)), TextResult(id, kToolReply));
  }
  // Started again, without the data it held: the kept token is written back.
  redis.Restart();
  ASSERT_TRUE(server.WaitForStderr(kBackLine, 5000)) << server.Stderr();
  ++id;
  EXPECT_EQ(server.Call(CallLine(id, "get_user_info", nullptr)), TextResult(id, kToolReply));
  EXPECT_EQ(stub.requests_to(kTokenPath).size(), 1u);
  ASSERT_TRUE(TokenKey(redis)) << redis.Query({"KEYS", "*"});
  const std::string err = server.Stderr();
  EXPECT_EQ(CountOf(err, kDownLine), 1u) << err;
  EXPECT_EQ(CountOf(err, kBackLine), 1u) << err;
  EXPECT_FALSE(Contains(err, "tok-1")) << err;
}

TEST(RedisStoreE2E, ARedisThatAnswersNothingCostsACallAboutItsTimeLimit) {
  SKIP_WITHOUT_REDIS();
  RedisServer redis;
  redis.Pause();
  StubOpenApi stub;
  RevokingIssuer issuer(stub);
  TempDir dir;
  ServerProcess server(StoreEnv(dir.path(), redis));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.Call(CallLine(1, "get_user_info", nullptr)), TextResult(1, kToolReply));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  // The store is then known to be down: the next calls do not wait on it.
  const auto next = std::chrono::steady_clock::now();
  EXPECT_EQ(server.Call(CallLine(2, "get_user_info", nullptr)), TextResult(2, kToolReply));
  EXPECT_LT(std::chrono::steady_clock::now() - next, std::chrono::milliseconds(500));
  EXPECT_TRUE(Contains(server.Stderr(), "a token is fetched without the refresh lock"))
      << server.Stderr();
  redis.Resume();
}

TEST(RedisStoreE2E, CheckSaysWhereTheStoreIsWhetherItAnswersAndTheToken) {
  SKIP_WITHOUT_REDIS();
  RedisServer redis("store-pass-9d2");
  StubOpenApi stub;
  stub.ReplyToken("tok-check");
  stub.Reply(kToolPath, StubReply{kToolReply});
  TempDir dir;
  const std::string where = "redis 127.0.0.1:" + std::to_string(redis.port());
  const auto check = [&](const std::string& url) {
    Env env = LocalEnv(dir.path());
    env["TOKEN_STORE"] = url;
    ServerProcess process(env, "", {"--check"});
    process.CloseInput();
    EXPECT_TRUE(process.Wait(30000));
    return process.DrainStdout();
  };
  const std::string url = "redis://:store-pass-9d2@127.0.0.1:" + std::to_string(redis.port());
  const struct {
    const char* name;
    std::string url;
    std::string line;   // the store's line starts so
    std::string token;  // what the token's line holds
  } cases[] = {
      {"nothing stored yet", url, "ok   token store: " + where + ": reachable, no token stored",
       "ok   Open API token: a new token was obtained and saved in "},
      {"the token the first check stored", url,
       "ok   token store: " + where + ": reachable, a token valid for these credentials until ",
       "ok   Open API token: the cached token is used"},
      {"a wrong password", "redis://:wrong@127.0.0.1:" + std::to_string(redis.port()),
       "fail token store: " + where + ": ", "fail Open API token: "},
      {"a store at a port with nothing", "redis://127.0.0.1:" + std::to_string(FreeLoopbackPort()),
       "warn token store: redis 127.0.0.1:", "ok   Open API token: a new token was obtained in "},
      {"a URL that is no store", "redis://127.0.0.1", "fail token store: TOKEN_STORE",
       "warn Open API: skipped: the token store cannot be used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = check(c.url);
    EXPECT_TRUE(Contains(out, c.line)) << out;
    EXPECT_TRUE(Contains(out, c.token)) << out;
    EXPECT_EQ(CountOf(out, "token store: "), 1u) << out;
    EXPECT_FALSE(Contains(out, "store-pass-9d2")) << out;
    EXPECT_FALSE(Contains(out, "wrong")) << out;
    EXPECT_FALSE(Contains(out, "tok-check")) << out;
  }
  // The first check fetched and stored a token; the one that found no store
  // fetched without it, as a call would.
  EXPECT_EQ(stub.requests_to(kTokenPath).size(), 2u);
}

}  // namespace
}  // namespace orvane::testing
