// Bounds that hold whatever the shape of the input: peak memory for any input
// line or reply within their size limits, the length of answer lines and log
// lines, and the size of what is sent to the Open API.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brotli.h"
#include "e2e/http_expect.h"
#include "http/reply_reader.h"
#include "json/reader.h"
#include "log/log.h"
#include "mcp/jsonrpc.h"
#include "mcp/server.h"
#include "support/endpoints.h"
#include "support/mcp_lines.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace orvane::testing {
namespace {

constexpr long long kPeakBound = 256ll << 20;
const std::string kTooManyValues =
    "invalid JSON: more than " + std::to_string(json::kMaxValues) + " values";

// |head|, then |unit| repeated to make the whole text |size| bytes long (or
// a little less), then |tail|.
std::string Filled(const std::string& head, const std::string& unit, const std::string& tail,
                   size_t size) {
  std::string text = head;
  const size_t count = (size - head.size() - tail.size()) / unit.size();
  text.reserve(size);
  for (size_t i = 0; i < count; ++i) text += unit;
  if (!text.empty() && text.back() == ',' && unit.back() == ',') text.pop_back();
  text += tail;
  return text;
}

// A reply body Brotli-encoded, as a stub reply.
StubReply Compressed(const std::string& body) {
  return StubReply(mock::BrotliCompress(body).value(), 200, "br");
}

// The peak resident memory of |server| so far, printed for the record.
long long PeakBytes(ServerProcess& server, const std::string& what) {
  const long long peak = ProcessStatusKib(server.pid(), "VmHWM") * 1024LL;
  std::printf("[ memory ] %s: peak resident %.1f MiB\n", what.c_str(), peak / 1048576.0);
  return peak;
}

// The longest line of |text|, line feed not counted.
size_t LongestLine(const std::string& text) {
  size_t longest = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

// Inputs within the line and reply limits, shaped to cost far more memory
// than their size: each is refused, and the peak stays under the bound.
TEST(BoundsE2E, PeakMemoryStaysBoundedWhateverTheShape) {
  const std::string objects_data =
      Filled(R"({"code":0,"msg":"ok","data":[)", "{},", "]}", http::kMaxReplyBytes);
  const std::string refused_data =
      Filled(R"({"code":1,"msg":"no","data":[)", "{},", "]}", http::kMaxReplyBytes);
  const std::string objects_line =
      Filled(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":[)", "{},", "]}}",
             mcp::kMaxLineBytes);
  // About 930,000 keys, each 1e308: as a query, each would be 309 digits.
  std::string video_args = "{";
  for (int i = 0; video_args.size() < (size_t{15} << 20) - 32; ++i) {
    video_args += "\"k" + std::to_string(1000000 + i) + "\":1e308,";
  }
  video_args.back() = '}';
  const std::string video_line = CallLine(1, "video", video_args.c_str());
  // Accepted: as many values as the reader takes, in the costliest shape
  // (members holding empty objects), the rest of 32 MiB one long string.
  std::string at_limit = R"({"code":0,"data":{)";
  for (size_t i = 0; i < (json::kMaxValues - 7) / 2; ++i) {  // 7 values around them
    at_limit.append("\"").append(std::to_string(1000000 + i)).append("\":{},");
  }
  at_limit.back() = '}';
  at_limit.append(R"(,"msg":")");
  at_limit = Filled(at_limit, "m", R"("})", http::kMaxReplyBytes);
  struct Case {
    const char* name;
    std::string reply;  // the Brotli-encoded reply to get_user_info; empty: none
    std::string line;   // the input line
    std::string answer;
  };
  const Case cases[] = {
      {"Brotli reply of empty objects in data", objects_data, CallLine(1, "get_user_info", nullptr),
       ErrorAnswer(1, kTooManyValues)},
      {"Brotli reply with code 1 and empty objects in data", refused_data,
       CallLine(1, "get_user_info", nullptr), ErrorAnswer(1, kTooManyValues)},
      {"Brotli reply at the value limit", at_limit, CallLine(1, "get_user_info", nullptr),
       TextResult(1, at_limit)},
      {"input line of empty objects", "", objects_line, kParseError},
      {"input line of video arguments of 1e308", "", video_line, kParseError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.line.size(), mcp::kMaxLineBytes);
    ASSERT_LE(c.reply.size(), http::kMaxReplyBytes);
    StubOpenApi stub;
    stub.ReplyToken("tok");
    if (!c.reply.empty()) stub.Reply(EndpointOf("get_user_info").path, Compressed(c.reply));
    TempDir dir;
    ServerProcess server(LocalEnv(dir.path()));
    server.Write(c.line + "\n");
    const auto answer = server.ReadLine(60000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer == c.answer) << answer->substr(0, 300);
    const long long peak = PeakBytes(server, c.name);
    ASSERT_GT(peak, 0);
    if (kMemoryBoundsApply) {
      EXPECT_LT(peak, kPeakBound);
    }
    // A refused reply was logged as unparsable (line 2), in a bounded line.
    if (!c.reply.empty()) {
      EXPECT_EQ(LogLines(server.Stderr(), kUnparsable).size(), c.reply == at_limit ? 0u : 1u);
    }
    EXPECT_EQ(server.Call(kPing), kPong);
    server.CloseInput();
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_LE(LongestLine(server.Stderr()), log::kMaxLineBytes);
  }
}

// A reply whose text escapes to a longer answer: up to 64 MiB it is answered
// whole; beyond, the call fails with a short message, logged once.
TEST(BoundsE2E, AnswerLinesStayWithinTheLimit) {
  const std::string eight = Filled(R"({"code":0,"msg":")", "<", R"("})", size_t{8} << 20);
  const std::string whole = Filled(R"({"code":0,"msg":")", "<", R"("})", http::kMaxReplyBytes);
  StubOpenApi stub;
  stub.ReplyToken("tok");
  stub.Reply(EndpointOf("get_user_info").path, Compressed(eight));
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  const std::string answer = server.Call(CallLine(1, "get_user_info", nullptr), 60000);
  EXPECT_GT(answer.size(), size_t{47} << 20);
  EXPECT_TRUE(answer == TextResult(1, eight)) << answer.substr(0, 200);

  stub.Reply(EndpointOf("get_user_info").path, Compressed(whole));
  const std::string refused = server.Call(CallLine(2, "get_user_info", nullptr), 60000);
  const auto message = ErrorMessage(refused);
  ASSERT_TRUE(message.has_value()) << refused.substr(0, 200);
  EXPECT_EQ(message->rfind("answer too large: ", 0), 0u) << *message;
  EXPECT_NE(message->find("more than " + std::to_string(mcp::kMaxAnswerBytes)), std::string::npos);
  EXPECT_LT(refused.size(), 200u);
  const long long peak = PeakBytes(server, "32 MiB of '<' in a reply");
  if (kMemoryBoundsApply) {
    EXPECT_LT(peak, kPeakBound);
  }
  EXPECT_EQ(LogLines(server.Stderr(), "answer too large").size(), 1u);
  EXPECT_EQ(server.Call(kPing), kPong);
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
}

// Replies that the log would quote at length: every line stays within the
// limit, and a cut field says how much it left out.
TEST(BoundsE2E, LogLinesStayWithinTheLimit) {
  const std::string controls =
      Filled(R"({"code":0,"msg":")", "\x01", R"("})", http::kMaxReplyBytes);
  const std::string refused =
      Filled(R"({"code":7,"msg":"refused","data":")", "x", R"("})", size_t{1} << 20);
  StubOpenApi stub;
  stub.ReplyToken("tok");
  stub.Reply(EndpointOf("get_user_info").path, Compressed(controls));
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  const std::string unparsable = server.Call(CallLine(1, "get_user_info", nullptr), 60000);
  const auto message = ErrorMessage(unparsable);
  ASSERT_TRUE(message.has_value()) << unparsable.substr(0, 200);
  EXPECT_EQ(message->rfind("invalid JSON: ", 0), 0u) << *message;
  EXPECT_LE(message->size(), json::kMaxErrorBytes);

  stub.Reply(EndpointOf("get_user_info").path, StubReply(refused));
  EXPECT_EQ(server.Call(CallLine(2, "get_user_info", nullptr), 60000), ErrorAnswer(2, "refused"));
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);

  const std::string err = server.Stderr();
  EXPECT_LE(LongestLine(err), log::kMaxLineBytes);
  const auto unparsable_lines = LogLines(err, kUnparsable);
  ASSERT_EQ(unparsable_lines.size(), 1u);
  EXPECT_NE(unparsable_lines[0].find(" bytes left out]\""), std::string::npos);
  const auto refused_lines = LogLines(err, kApiError);
  ASSERT_EQ(refused_lines.size(), 1u);
  // The url and the error whole, the response cut: its first bytes, then the
  // marker with the count of the bytes left out.
  const std::string whole_fields = LogText(
      kApiError,
      {{"url", std::string(kBase) + EndpointOf("get_user_info").path + "?"}, {"error", "refused"}});
  ASSERT_EQ(refused_lines[0].rfind(whole_fields + " response=", 0), 0u)
      << refused_lines[0].substr(0, 300);
  Json response;
  ASSERT_EQ(ParseInto(refused_lines[0].substr(whole_fields.size() + 10), &response), std::nullopt);
  const std::string shown = response.get<std::string>();
  const size_t marker = shown.rfind("…[");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_GT(marker, size_t{1000});
  EXPECT_EQ(shown, refused.substr(0, marker) + "…[" + std::to_string(refused.size() - marker) +
                       " bytes left out]");
}

// A request longer than the Open API could take is never sent, and the
// answer says so briefly.
TEST(BoundsE2E, OverlongRequestsAreNotSent) {
  std::string many = "{";
  for (int i = 0; i < 1000; ++i) many += "\"k" + std::to_string(1000 + i) + "\":1e308,";
  many.back() = '}';
  const std::string lots =
      R"({"audio_man":"m1","text":")" + std::string(size_t{6} << 20, '<') + R"("})";
  struct Case {
    const char* tool;
    std::string arguments;
    std::string what;
    size_t limit;
  };
  const Case cases[] = {
      {"video", many, "URL", size_t{64} << 10},
      {"create_audio_task", lots, "body", size_t{32} << 20},
  };
  StubOpenApi stub;
  stub.ReplyToken("tok");
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const ForwardingEndpoint& endpoint = EndpointOf(c.tool);
    const std::string message = std::string(endpoint.method) + " \"" + kBase + endpoint.path +
                                "\": the " + c.what + " would be longer than " +
                                std::to_string(c.limit) + " bytes; nothing was sent";
    ++id;
    EXPECT_EQ(server.Call(CallLine(id, c.tool, c.arguments.c_str()), 30000),
              ErrorAnswer(id, message));
    EXPECT_TRUE(stub.requests_to(endpoint.path).empty());
  }
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_LE(LongestLine(server.Stderr()), log::kMaxLineBytes);
}

}  // namespace
}  // namespace orvane::testing
