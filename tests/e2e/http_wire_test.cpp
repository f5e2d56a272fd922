// The Open API client's bytes on the wire, seen through a raw peer: header
// lines that an HTTP server library would drop or merge, and replies that it
// could not send.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/http_expect.h"
#include "json/reader.h"
#include "support/endpoints.h"
#include "support/mcp_lines.h"
#include "support/raw_peer.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace orvane::testing {
namespace {

// A whole HTTP/1.1 reply: status line, |headers| (each ending in CRLF), the
// body's length, and a close, so that every request comes on a new connection.
std::string HttpReply(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The Open API on 127.0.0.1:8012 as a raw peer: each path answered with a
// scripted reply, and each request kept as the bytes that came.
class WirePeer {
 public:
  WirePeer()
      : peer_(8012, [this](int fd) {
          const std::string request = ReadHttpRequest(fd);
          const size_t space = request.find(' ');
          const size_t end = request.find_first_of(" ?", space + 1);
          const std::string path =
              space == std::string::npos ? "" : request.substr(space + 1, end - space - 1);
          std::string reply;
          {
            std::lock_guard<std::mutex> lock(mu_);
            requests_[path].push_back(request);
            const auto it = replies_.find(path);
            reply =
                it != replies_.end()
                    ? it->second
                    : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          }
          WriteAll(fd, reply);
          return true;
        }) {
    Reply(kTokenPath, HttpReply("", TokenReply("tok-1", 4102444800)));
  }

  // Every request to |path| is answered with the raw |reply|.
  void Reply(const std::string& path, const std::string& reply) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[path] = reply;
  }

  // The requests to |path| so far, as they came.
  std::vector<std::string> Requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_[path];
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> replies_;
  std::map<std::string, std::vector<std::string>> requests_;
  RawPeer peer_;  // last: stopped first, before the maps it serves from go
};

// The header lines of a raw |request| whose name is |name| (any letter case),
// as sent.
std::vector<std::string> HeaderLines(const std::string& request, const std::string& name) {
  std::vector<std::string> out;
  const size_t head_end = request.find("\r\n\r\n");
  size_t start = request.find("\r\n");
  while (start != std::string::npos && start < head_end) {
    const size_t next = request.find("\r\n", start + 2);
    const std::string line = request.substr(start + 2, next - start - 2);
    // libcurl sends a header with no value as "Name:"; a "Name;" would be
    // its way to ask for one, so both ends count.
    const size_t end = line.find_first_of(":;");
    if (end != std::string::npos && json::EqualFoldAscii(line.substr(0, end), name)) {
      out.push_back(line);
    }
    start = next;
  }
  return out;
}

class HttpWireE2E : public ::testing::Test {
 protected:
  HttpWireE2E() : server(LocalEnv(dir.path())) {}
  ~HttpWireE2E() override {
    server.CloseInput();
    server.Wait();
  }

  WirePeer peer;
  TempDir dir;
  ServerProcess server;
};

TEST_F(HttpWireE2E, TokenRequestCarriesNoAccessTokenHeaderAtAll) {
  const std::string reply = R"({"code":0,"msg":"ok"})";
  peer.Reply(PathOf("get_user_info"), HttpReply("", reply));
  ASSERT_EQ(server.Call(CallLine(1, "get_user_info", nullptr)), TextResult(1, reply));

  const auto token_requests = peer.Requests(kTokenPath);
  ASSERT_EQ(token_requests.size(), 1u);
  EXPECT_EQ(HeaderLines(token_requests[0], "access_token"), std::vector<std::string>{})
      << token_requests[0];
  // The tool request that follows carries the token, once.
  const auto tool_requests = peer.Requests(PathOf("get_user_info"));
  ASSERT_EQ(tool_requests.size(), 1u);
  EXPECT_EQ(HeaderLines(tool_requests[0], "access_token"),
            std::vector<std::string>{"Access_token: tok-1"})
      << tool_requests[0];
}

TEST_F(HttpWireE2E, FirstOfTwoContentEncodingHeadersDecides) {
  // A whole Brotli stream: one uncompressed meta-block holding a successful
  // envelope. Read as sent, the reader stops at its first byte (0x8B, not
  // UTF-8, read as U+FFFD).
  const std::string envelope = R"({"code":0,"msg":"decoded"})";
  const std::string stream = "\x8B\x0C\x80" + envelope + "\x03";
  const std::string not_decoded =
      "invalid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid "
      "BOM; must be 0xEF 0xBB 0xBF if given; last read: '\xEF\xBF'";
  const struct {
    const char* headers;
    bool decoded;
  } cases[] = {
      {"Content-Encoding: br\r\nContent-Encoding: gzip\r\n", true},
      {"Content-Encoding: gzip\r\nContent-Encoding: br\r\n", false},
      {"Content-Encoding: identity\r\nContent-Encoding: br\r\n", false},
      {"content-encoding:  br \r\nContent-Encoding: identity\r\n", true},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    peer.Reply(PathOf("get_user_info"), HttpReply(c.headers, stream));
    ++id;
    EXPECT_EQ(server.Call(CallLine(id, "get_user_info", nullptr)),
              c.decoded ? TextResult(id, envelope) : ErrorAnswer(id, not_decoded));
  }
}

}  // namespace
}  // namespace orvane::testing
