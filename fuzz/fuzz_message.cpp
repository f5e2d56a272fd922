// Fuzz target: one input line through the whole dispatcher, assembled as the
// server assembles it (recovery, the token step, every tool row), with the
// Open API's HTTP exchange replaced by the tests' in-process fake. The input is the line,
// optionally followed by a line feed and the body the fake answers tool requests with;
// token requests always get a valid token. The token cache lives in a fresh
// temporary folder. Every answer must be one line holding one JSON value.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/registry.h"
#include "json/reader.h"
#include "mcp/server.h"
#include "openapi/access_token.h"
#include "openapi/client.h"
#include "support/fake_exchange.h"
#include "support/temp_files.h"

namespace {

constexpr std::string_view kTokenReply =
    R"({"code":0,"msg":"ok","data":{"access_token":"fuzz-token","expire_in":4102444800}})";
constexpr std::string_view kDefaultReply = R"({"code":0,"msg":"ok","data":{}})";

orvane::testing::FakeExchange* exchange = nullptr;
orvane::mcp::Server* server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Removed when the process exits.
  static const orvane::testing::TempDir source_dir;
  static orvane::testing::FakeExchange fake;
  fake.Reply("/open/v1/access_token", std::string(kTokenReply));
  exchange = &fake;
  static orvane::openapi::Client client("http://127.0.0.1:8012/", fake);
  static orvane::openapi::TokenSource tokens({"fuzz-app", "fuzz-secret", source_dir.path()},
                                             client);

  static orvane::mcp::Server instance("Orvane MCP Server", "1.0.0");
  instance.WithResourceCapabilities(true, true);
  instance.WithLogging();
  instance.WithRecovery();
  orvane::catalogue::RegisterTools(instance, client, tokens);
  server = &instance;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t feed = input.find('\n');
  exchange->ReplyDefault(
      std::string(feed == std::string_view::npos ? kDefaultReply : input.substr(feed + 1)));
  // Nothing is asserted on what was sent: the record is dropped each time.
  exchange->ClearRequests();
  // An answer is one line holding one JSON value, as the server's own reader
  // takes it (ids keep integer literals of any length, beyond the double range).
  const std::optional<std::string> answer = server->HandleMessage(input.substr(0, feed));
  if (answer && (answer->find('\n') != std::string::npos || !orvane::json::Parse(*answer))) {
    abort();
  }
  return 0;
}
