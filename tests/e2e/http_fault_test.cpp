// Replies that are too large and peers that break off: each fails its one
// call with log line 1, and the same server process serves the next call.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "brotli.h"
#include "e2e/http_expect.h"
#include "http/reply_reader.h"
#include "support/endpoints.h"
#include "support/mcp_lines.h"
#include "support/raw_peer.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace orvane::testing {
namespace {

constexpr const char* kPath = PathOf("get_user_info");
constexpr char kOk[] = R"({"code":0,"msg":"ok"})";

std::string ToolUrl() { return std::string(kBase) + kPath + "?"; }

// An envelope of exactly |size| bytes.
std::string EnvelopeOfSize(size_t size) {
  const std::string head = R"({"code":0,"msg":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Checks that |server| wrote exactly one log line 1 since |log_start|, for
// the tool's URL and |message|.
void ExpectOneRequestFailedLine(ServerProcess& server, size_t log_start,
                                const std::string& message) {
  const auto lines = LogLines(server.Stderr().substr(log_start), kRequestFailed);
  ASSERT_EQ(lines.size(), 1u) << server.Stderr().substr(log_start);
  EXPECT_EQ(lines[0], LogText(kRequestFailed, {{"url", ToolUrl()}, {"error", message}}));
}

class ReplyLimitE2E : public ::testing::Test {
 protected:
  ReplyLimitE2E() : server(LocalEnv(dir.path())) {
    stub.ReplyToken("tok-1");
    stub.Reply(kPath, StubReply(kOk));
  }
  ~ReplyLimitE2E() override {
    server.CloseInput();
    server.Wait();
  }

  StubOpenApi stub;
  TempDir dir;
  ServerProcess server;
};

// A body of a few hundred bytes that decodes to twice the limit: decoding
// stops at the limit, and the server never holds much more than that.
TEST_F(ReplyLimitE2E, BrotliBombStopsAtTheLimit) {
  ASSERT_EQ(server.Call(CallLine(1, "get_user_info", nullptr)), TextResult(1, kOk));
  const std::string bomb = mock::BrotliCompress(std::string(2 * http::kMaxReplyBytes, ' ')).value();
  ASSERT_LT(bomb.size(), 4096u);
  stub.Reply(kPath, StubReply(bomb, 200, "br"));
  const size_t log_start = server.Stderr().size();
  const std::string message = "GET \"" + ToolUrl() + "\": reply body larger than 33554432 bytes";
  EXPECT_EQ(server.Call(CallLine(2, "get_user_info", nullptr), 30000), ErrorAnswer(2, message));
  ExpectOneRequestFailedLine(server, log_start, message);
  const long long peak = ProcessStatusKib(server.pid(), "VmHWM") * 1024LL;
  EXPECT_GT(peak, 0);
  if (kMemoryBoundsApply) {
    EXPECT_LT(peak, (32ll + 64) << 20);
  }

  stub.Reply(kPath, StubReply(kOk));
  EXPECT_EQ(server.Call(CallLine(3, "get_user_info", nullptr)), TextResult(3, kOk));
}

TEST_F(ReplyLimitE2E, PlainBodyUpToTheLimitIsRead) {
  const std::string at_limit = EnvelopeOfSize(http::kMaxReplyBytes);
  stub.Reply(kPath, StubReply(at_limit));
  EXPECT_TRUE(server.Call(CallLine(1, "get_user_info", nullptr), 60000) == TextResult(1, at_limit));

  stub.Reply(kPath, StubReply(EnvelopeOfSize(http::kMaxReplyBytes + 1)));
  const size_t log_start = server.Stderr().size();
  const std::string message = "GET \"" + ToolUrl() + "\": reply body larger than 33554432 bytes";
  EXPECT_EQ(server.Call(CallLine(2, "get_user_info", nullptr), 30000), ErrorAnswer(2, message));
  ExpectOneRequestFailedLine(server, log_start, message);
}

// A whole HTTP/1.1 answer with |body| that closes the connection.
std::string WholeAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Peers that break off in the middle. One raw peer answers every call: the
// token request and each call around a broken one whole, the broken ones as
// the case says; it closes the connection after each answer.
TEST(HttpFaultE2E, BrokenRepliesFailOneCallEach) {
  const std::string token_reply = R"({"code":0,"msg":"success","data":{"access_token":"tok-1",)"
                                  R"("expire_in":4102444800}})";
  std::mutex mu;
  std::string next_reply = WholeAnswer(kOk);
  RawPeer peer(8012, [&](int fd) {
    const std::string request = ReadHttpRequest(fd);
    std::lock_guard<std::mutex> lock(mu);
    WriteAll(fd,
             request.find(kTokenPath) != std::string::npos ? WholeAnswer(token_reply) : next_reply);
    return true;
  });
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  ASSERT_EQ(server.Call(CallLine(1, "get_user_info", nullptr)), TextResult(1, kOk));

  const struct {
    const char* name;
    std::string reply;
    const char* error;  // the HTTP client's text after the method and URL
  } cases[] = {
      {"closed before any answer", "", "Empty reply from server"},
      {"closed mid-head", "HTTP/1.1 200 OK\r\nContent-Ty", "reply ended inside its header"},
      {"closed after the head", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
       "reply ended inside its header"},
      {"closed mid-body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n{\"code\":0,",
       "transfer closed with outstanding read data remaining"},
      {"Content-Length larger than the body",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"code\":0}",
       "transfer closed with 90 bytes remaining to read"},
  };
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mu);
      next_reply = c.reply;
    }
    const size_t log_start = server.Stderr().size();
    ++id;
    const std::string message = "GET \"" + ToolUrl() + "\": " + c.error;
    EXPECT_EQ(server.Call(CallLine(id, "get_user_info", nullptr)), ErrorAnswer(id, message));
    ExpectOneRequestFailedLine(server, log_start, message);

    {
      std::lock_guard<std::mutex> lock(mu);
      next_reply = WholeAnswer(kOk);
    }
    ++id;
    EXPECT_EQ(server.Call(CallLine(id, "get_user_info", nullptr)), TextResult(id, kOk));
  }
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
}  // namespace orvane::testing
