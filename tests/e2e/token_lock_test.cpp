// Several servers on one cache folder, as MCP clients often start them,
// against an Open API that revokes a token as soon as it issues the next: one
// of them refreshes, the others reuse its token, and their calls keep working.
// A stop request ends a wait for another server's refresh at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "openapi/token_cache.h"
#include "platform/platform.h"
#include "support/endpoints.h"
#include "support/json_text.h"
#include "support/mcp_lines.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

namespace cache = openapi::token_cache;

constexpr const char* kToolPath = PathOf("get_user_info");
constexpr char kToolReply[] = R"({"code":0,"msg":"ok","data":{"name":"n"}})";
constexpr char kRevokedReply[] = R"({"code":40102,"msg":"access_token 已失效"})";

// The server refreshes a token 300 s before it expires, so this gives each
// token about two seconds of use.
constexpr long long kExpiresAfter = 302;

// The Open API's view: the one token it accepts, and every expiry it issued.
struct Issuer {
  std::mutex mu;
  std::string current;
  std::string current_reply;
  std::vector<long long> expiries;
};

TEST(TokenLockE2E, ServersSharingAFolderRefreshOncePerExpiry) {
  constexpr int kServers = 4;
  constexpr int kRounds = 150;
  constexpr auto kRoundPeriod = std::chrono::milliseconds(60);  // 9 s in all

  StubOpenApi stub;
  auto issuer = std::make_shared<Issuer>();
  stub.Reply(kTokenPath, [issuer](const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(issuer->mu);
    const long long expire_in = static_cast<long long>(std::time(nullptr)) + kExpiresAfter;
    issuer->current = "tok-" + std::to_string(issuer->expiries.size() + 1);
    issuer->current_reply = TokenReply(issuer->current, expire_in);
    issuer->expiries.push_back(expire_in);
    return StubReply{issuer->current_reply};
  });
  stub.Reply(kToolPath, [issuer](const RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(issuer->mu);
    const auto it = r.headers.find("access_token");
    const bool valid = it != r.headers.end() && it->second == issuer->current;
    return StubReply{valid ? kToolReply : kRevokedReply};
  });

  TempDir dir;
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<ServerProcess>(LocalEnv(dir.path())));
  }

  int calls = 0;
  int failed = 0;
  std::string first_failure;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    // All servers get their call at once, so their refreshes can meet.
    for (int i = 0; i < kServers; ++i) {
      servers[i]->Send(CallLine(round * kServers + i, "get_user_info", nullptr));
    }
    for (int i = 0; i < kServers; ++i) {
      const int id = round * kServers + i;
      const std::string answer = servers[i]->ReadLine(10000).value_or("<no answer>");
      ++calls;
      if (answer != TextResult(id, kToolReply)) {
        ++failed;
        if (first_failure.empty()) first_failure = answer;
      }
    }
    std::this_thread::sleep_until(start + (round + 1) * kRoundPeriod);
  }
  // Each server inherited the input pipes of those started before it, so
  // input ends for the last one first.
  for (auto& server : servers) server->CloseInput();
  for (auto it = servers.rbegin(); it != servers.rend(); ++it) EXPECT_EQ((*it)->Wait(), 0);

  std::lock_guard<std::mutex> lock(issuer->mu);
  const size_t token_requests = stub.requests_to(kTokenPath).size();
  const size_t periods =
      std::set<long long>(issuer->expiries.begin(), issuer->expiries.end()).size();
  std::cout << "calls " << calls << ", failed " << failed << ", token requests " << token_requests
            << ", expiry periods " << periods << "\n";

  // A call that read its token just before another server's refresh revoked
  // it fails; that may cost a few calls, never more than about 1%.
  EXPECT_LE(failed * 100, calls) << "first failure: " << first_failure;
  // One token request per refresh: no two in the same second.
  EXPECT_EQ(token_requests, periods);
  EXPECT_GE(periods, 3u) << "the tokens never expired during the run";
  // The cache file holds the token the Open API accepts now, in its format.
  std::string key;
  key = cache::DeriveKey("test-app", "test-secret").value_or("");
  ASSERT_FALSE(key.empty());
  const Expected<std::string> opened = cache::Open(key, ReadFile(cache::CachePath(dir.path())));
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, issuer->current_reply);
}

TEST(TokenLockE2E, ServerThatWaitedForTheLockReusesTheTokenItsHolderSaved) {
  StubOpenApi stub;
  stub.ReplyToken("tok-server");
  stub.Reply(kToolPath, StubReply{kToolReply});
  TempDir dir;
  const std::string path = cache::CachePath(dir.path());
  std::string key;
  key = cache::DeriveKey("test-app", "test-secret").value_or("");
  ASSERT_FALSE(key.empty());

  // The test plays another server in the middle of its refresh.
  Expected<platform::FileLock> locked =
      platform::FileLock::Acquire(path + ".lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(locked) << locked.error().text;
  auto holder = std::make_unique<platform::FileLock>(std::move(*locked));
  ServerProcess server(LocalEnv(dir.path()));
  server.Send(CallLine(1, "get_user_info", nullptr));
  EXPECT_EQ(server.ReadLine(700), std::nullopt) << "answered without waiting for the lock";
  EXPECT_EQ(stub.requests_to(kTokenPath).size(), 0u);

  const long long expire_in = static_cast<long long>(std::time(nullptr)) + 7200;
  ASSERT_TRUE(cache::Save(path, key, TokenReply("tok-holder", expire_in)));
  holder.reset();

  EXPECT_EQ(server.ReadLine(), TextResult(1, kToolReply));
  EXPECT_EQ(stub.requests_to(kTokenPath).size(), 0u);
  const auto tool_requests = stub.requests_to(kToolPath);
  ASSERT_EQ(tool_requests.size(), 1u);
  EXPECT_EQ(tool_requests[0].headers.at("access_token"), "tok-holder");
}

TEST(TokenLockE2E, StopRequestEndsTheWaitForTheLockAndNothingIsSent) {
  StubOpenApi stub;
  stub.ReplyToken("tok-server");
  stub.Reply(kToolPath, StubReply{kToolReply});
  TempDir dir;
  const std::string path = cache::CachePath(dir.path());

  // Another server holds the lock for longer than the whole test.
  const Expected<platform::FileLock> holder =
      platform::FileLock::Acquire(path + ".lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(holder) << holder.error().text;
  ServerProcess server(LocalEnv(dir.path()));
  server.Send(CallLine(1, "get_user_info", nullptr));
  ASSERT_EQ(server.ReadLine(1000), std::nullopt) << "answered without waiting for the lock";

  const auto signalled = std::chrono::steady_clock::now();
  server.Signal(SIGTERM);
  const std::optional<std::string> line = server.ReadLine(3000);
  ASSERT_TRUE(line) << "no answer within 3 s of the stop request";
  const std::string& answer = *line;
  Json reply;
  ASSERT_EQ(ParseInto(answer, &reply), std::nullopt) << answer;
  EXPECT_EQ(reply.value("id", 0), 1) << answer;
  ASSERT_TRUE(reply.contains("result")) << answer;
  EXPECT_TRUE(reply["result"].value("isError", false)) << answer;
  EXPECT_EQ(reply["result"]["content"][0].value("text", ""), "context canceled") << answer;

  EXPECT_EQ(server.Wait(5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
  EXPECT_TRUE(Contains(server.Stderr(), "Server error: context canceled\n")) << server.Stderr();
  // Neither a token request nor the tool's own request went out.
  EXPECT_EQ(stub.requests().size(), 0u);
}

TEST(TokenLockE2E, StopDuringTheTokenRequestLetsItFinishAndSendsNothingMore) {
  StubOpenApi stub;
  const long long expire_in = static_cast<long long>(std::time(nullptr)) + 7200;
  stub.Reply(kTokenPath, StubReply{TokenReply("tok-late", expire_in), 200, "", false, 1500});
  stub.Reply(kToolPath, StubReply{kToolReply});
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  server.Send(CallLine(1, "get_user_info", nullptr));
  ASSERT_EQ(server.ReadLine(500), std::nullopt) << "answered before the token came";
  server.Signal(SIGTERM);

  // The token request on the wire finishes; the tool's own is never sent.
  EXPECT_EQ(server.ReadLine(5000), ErrorAnswer(1, "context canceled"));
  EXPECT_EQ(server.Wait(5000), 0);
  EXPECT_EQ(stub.requests_to(kTokenPath).size(), 1u);
  EXPECT_EQ(stub.requests_to(kToolPath).size(), 0u);
}

}  // namespace
}  // namespace orvane::testing
