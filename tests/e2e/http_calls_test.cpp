// Many calls at once over HTTP (--http), the built binary against a loopback
// peer that holds every request it is sent: calls in flight are not bounded
// by threads, one token request serves every call that waits for it, and
// MCP_MAX_BUFFERED_BYTES bounds what calls hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <vector>

#include "support/delayed_peer.h"
#include "support/http_client.h"
#include "support/http_server_process.h"
#include "support/mcp_lines.h"
#include "support/server_process.h"
#include "support/temp_files.h"
#include "support/text_search.h"
#include "support/token_reply.h"

namespace orvane::testing {
namespace {

using Env = std::map<std::string, std::string>;
using std::chrono::milliseconds;

constexpr char kUserInfoPath[] = "/open/v1/user_info";
constexpr char kTokenPath[] = "/open/v1/access_token";
constexpr char kUserInfo[] = R"({"code":0,"msg":"ok","data":{"name":"u"}})";
// The port the local Open API listens on (ENV=local).
constexpr uint16_t kOpenApiPort = 8012;

// A token reply that serves for two hours.
std::string FreshToken() {
  return TokenReply("tok-many", static_cast<long long>(std::time(nullptr)) + 7200);
}

// The call of get_user_info with |id|, its body padded with |padding|
// blanks.
HttpCall UserInfoCall(const HttpServerProcess& server, int id, size_t padding = 0) {
  return {"POST", server.Url(),
          R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
              R"(,"method":"tools/call","params":{"name":"get_user_info"})" +
              std::string(padding, ' ') + "}",
          McpHeaders()};
}

// Whether |r| is the successful answer to the call with |id|.
bool AnsweredWithUserInfo(const HttpReply& r, int id) {
  return r.status == 200 && Contains(r.body, R"("id":)" + std::to_string(id) + ",") &&
         Contains(r.body, R"(\"name\":\"u\")") && !Contains(r.body, R"("isError":true)");
}

// FetchAll(|calls|) against |server|, whose standard error is read
// meanwhile: it logs a line per request, and a full pipe would hold it up.
// |*most_threads| (when given) gets the most threads the server ran at one
// look, looked at every 50 ms.
std::vector<HttpReply> FetchAllFrom(HttpServerProcess& server, const std::vector<HttpCall>& calls,
                                    long* most_threads = nullptr) {
  auto fetched = std::async(std::launch::async, [&calls] { return FetchAll(calls); });
  long most = 0;
  while (fetched.wait_for(milliseconds(50)) != std::future_status::ready) {
    server.process().Stderr();
    most = std::max(most, ProcessStatusKib(server.process().pid(), "Threads"));
  }
  if (most_threads != nullptr) *most_threads = most;
  return fetched.get();
}

// The failed answers among |replies|, at most three shown.
std::string Failed(const std::vector<HttpReply>& replies) {
  std::string shown;
  int failed = 0;
  for (size_t i = 0; i < replies.size(); ++i) {
    if (AnsweredWithUserInfo(replies[i], static_cast<int>(i))) continue;
    if (++failed <= 3) {
      shown += std::to_string(replies[i].status) + " " + replies[i].error + " " +
               replies[i].body.substr(0, 300) + "\n";
    }
  }
  return std::to_string(failed) + " failed\n" + shown;
}

// 1,000 calls sent at once, on a cold token cache, against an Open API that
// answers each call after 1 s: all are answered, one token request serves
// them all, the Open API holds at least 900 of them at the same moment, and
// the server runs no thread per call.
TEST(HttpCallsE2E, AThousandCallsWaitOnTheOpenApiTogether) {
  constexpr int kCalls = 1000;
  ASSERT_TRUE(RaiseOpenFileLimit(2 * kCalls)) << "cannot raise the open file limit";
  DelayedPeer peer(kOpenApiPort, [](const std::string& path) {
    if (path == kTokenPath) return DelayedReply{milliseconds(0), FreshToken()};
    return DelayedReply{milliseconds(1000), kUserInfo};
  });
  TempDir dir;
  HttpServerProcess server(LocalEnv(dir.path()));
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  std::vector<HttpCall> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(UserInfoCall(server, i));
  long most_threads = 0;
  const std::vector<HttpReply> replies = FetchAllFrom(server, calls, &most_threads);
  ASSERT_EQ(replies.size(), size_t{kCalls});
  EXPECT_EQ(Failed(replies), "0 failed\n");
  EXPECT_EQ(peer.requests_to(kTokenPath), 1);
  EXPECT_EQ(peer.requests_to(kUserInfoPath), kCalls);
  RecordProperty("most_in_flight", peer.most_in_flight());
  EXPECT_GE(peer.most_in_flight(), 900);
  // No thread waits for a call: a few network threads, the one that runs
  // the Open API exchanges, the token's refresh thread.
  RecordProperty("most_threads", static_cast<int>(most_threads));
  EXPECT_GT(most_threads, 0);
  EXPECT_LE(most_threads, 32);
}

// 200 calls arriving together on a cold cache, while the token request is
// slow to be answered: exactly one token request, and every call answered.
TEST(HttpCallsE2E, TwoHundredColdCallsShareOneTokenRequest) {
  constexpr int kCalls = 200;
  ASSERT_TRUE(RaiseOpenFileLimit(2 * kCalls)) << "cannot raise the open file limit";
  DelayedPeer peer(kOpenApiPort, [](const std::string& path) {
    if (path == kTokenPath) return DelayedReply{milliseconds(500), FreshToken()};
    return DelayedReply{milliseconds(0), kUserInfo};
  });
  TempDir dir;
  HttpServerProcess server(LocalEnv(dir.path()));
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  std::vector<HttpCall> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(UserInfoCall(server, i));
  const std::vector<HttpReply> replies = FetchAllFrom(server, calls);
  EXPECT_EQ(Failed(replies), "0 failed\n");
  EXPECT_EQ(peer.requests_to(kTokenPath), 1);
  EXPECT_EQ(peer.requests_to(kUserInfoPath), kCalls);
}

// MCP_MAX_BUFFERED_BYTES bounds the bytes of bodies and replies together: a
// call whose body does not fit beside another's waits for it to end; a body
// over the whole bound is answered 503 naming it; a reply that would pass it
// fails the call, saying so; the server goes on serving.
TEST(HttpCallsE2E, TheBufferedBytesBoundMakesCallsWaitOrFailClearly) {
  std::atomic<bool> big_reply{false};
  DelayedPeer peer(kOpenApiPort, [&big_reply](const std::string& path) {
    if (path == kTokenPath) return DelayedReply{milliseconds(0), FreshToken()};
    if (big_reply) {
      return DelayedReply{milliseconds(0), R"({"code":0,"msg":"ok","data":{"name":")" +
                                               std::string(5000, 'x') + R"("}})"};
    }
    return DelayedReply{milliseconds(1000), kUserInfo};
  });
  TempDir dir;
  Env env = LocalEnv(dir.path());
  env["MCP_MAX_BUFFERED_BYTES"] = "3000";
  HttpServerProcess server(env);
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  ASSERT_TRUE(AnsweredWithUserInfo(Fetch(UserInfoCall(server, 0)), 0));  // the token held

  // Two bodies of 2,000 bytes do not fit in 3,000 together: the second call
  // reaches the Open API only once the first has its answer.
  const std::vector<HttpReply> both =
      FetchAllFrom(server, {UserInfoCall(server, 0, 2000), UserInfoCall(server, 1, 2000)});
  EXPECT_EQ(Failed(both), "0 failed\n");
  EXPECT_EQ(peer.most_in_flight(), 1);
  EXPECT_EQ(peer.requests_to(kUserInfoPath), 3);

  const HttpReply too_big = Fetch(UserInfoCall(server, 2, 4000));
  EXPECT_EQ(too_big.status, 503) << too_big.body;
  EXPECT_TRUE(Contains(too_big.body, "MCP_MAX_BUFFERED_BYTES (3000 bytes)")) << too_big.body;
  EXPECT_EQ(peer.requests_to(kUserInfoPath), 3);

  big_reply = true;
  const HttpReply refused = Fetch(UserInfoCall(server, 3));
  EXPECT_EQ(refused.status, 200) << refused.error;
  EXPECT_TRUE(Contains(refused.body, R"("isError":true)")) << refused.body;
  EXPECT_TRUE(Contains(refused.body, "MCP_MAX_BUFFERED_BYTES (3000 bytes)")) << refused.body;

  // The server survives, and what the refused reply took is given back.
  big_reply = false;
  EXPECT_EQ(Fetch({"POST", server.Url(), kPing, McpHeaders()}).status, 200);
  EXPECT_TRUE(AnsweredWithUserInfo(Fetch(UserInfoCall(server, 4, 2000)), 4));
}

}  // namespace
}  // namespace orvane::testing
