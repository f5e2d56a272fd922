// Fuzz target: one input line through the whole dispatcher, assembled as the
// server assembles it (recovery, token middleware, every tool), with the Open
// API replaced by an in-process fake. The input is the line, optionally
// followed by a line feed and the body the fake answers tool requests with;
// token requests always get a valid token. The token cache lives in a fresh
// temporary folder. Every answer must be one line holding one JSON value.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "mcp/server.h"
#include "middleware/get_access_token.h"
#include "support/temp_files.h"
#include "tools/base.h"
#include "utils/common/request.h"
#include "utils/json/reader.h"

namespace {

using orvane::common::Headers;
using orvane::common::HttpResult;

constexpr std::string_view kTokenReply =
    R"({"code":0,"msg":"ok","data":{"access_token":"fuzz-token","expire_in":4102444800}})";
constexpr std::string_view kDefaultReply = R"({"code":0,"msg":"ok","data":{}})";

// The body the fake answers tool requests with during the current input.
std::string_view reply_body = kDefaultReply;

HttpResult FakeExchange(std::string_view url, std::string_view, std::string_view, const Headers&) {
  if (url.find("/open/v1/access_token") != std::string_view::npos) {
    return {std::string(kTokenReply), std::nullopt};
  }
  return {std::string(reply_body), std::nullopt};
}

orvane::mcp::Server* server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Removed when the process exits.
  static const orvane::testing::TempDir source_dir;
  setenv("ENV", "local", 1);
  setenv("APP_ID", "fuzz-app", 1);
  setenv("APP_SECRET", "fuzz-secret", 1);
  setenv("SOURCE_DIR", source_dir.path().c_str(), 1);
  orvane::config::Init();
  orvane::common::SetExchangeForTesting(FakeExchange);

  static orvane::mcp::Server instance("Orvane MCP Server", "1.0.0");
  instance.WithResourceCapabilities(true, true);
  instance.WithLogging();
  instance.WithRecovery();
  instance.UseMiddleware(orvane::middleware::GetAccessTokenMiddleware);
  for (const auto& [key, entry] : orvane::tools::ToolMap())
    instance.AddTool(entry.Tool, entry.Func);
  server = &instance;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t feed = input.find('\n');
  reply_body = feed == std::string_view::npos ? kDefaultReply : input.substr(feed + 1);
  // An answer is one line holding one JSON value, as the server's own reader
  // takes it (ids keep integer literals of any length, beyond the double range).
  const std::optional<std::string> answer = server->HandleMessage(input.substr(0, feed));
  orvane::Json parsed;
  if (answer && (answer->find('\n') != std::string::npos ||
                 orvane::json::Parse(*answer, &parsed).has_value())) {
    abort();
  }
  return 0;
}
