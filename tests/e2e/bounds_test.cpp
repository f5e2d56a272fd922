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

// A reply to a call, as costly to read as a reply can be: as many empty
// objects in "data" as the reader takes, the rest of 32 MiB a "msg" of bytes
// that are not UTF-8 (each read as the three bytes of U+FFFD).
std::string CostliestReply() {
  std::string reply = R"({"code":0,"data":[)";
  for (size_t i = 0; i < json::kMaxValues - 7; ++i) reply += "{},";  // 7 values around them
  reply.back() = ']';
  reply += R"(,"msg":")";
  return Filled(reply, "\xFF", R"("})", http::kMaxReplyBytes);
}

// An id of |chars| '<', which an answer writes six times as long (\u003c).
std::string LongId(size_t chars) {
  std::string id(chars + 2, '<');
  id.front() = id.back() = '"';
  return id;
}

// Whether |answer| is {"jsonrpc":"2.0","id":ID then |tail|, ID the LongId
// |id| as an answer writes it; checked without writing it again.
bool AnswersWithLongId(const std::string& answer, const std::string& id, const std::string& tail) {
  const std::string head = R"({"jsonrpc":"2.0","id":")";
  const size_t units = id.size() - 2;  // each written as \u003c
  if (answer.size() != head.size() + 6 * units + 1 + tail.size()) return false;
  if (answer.compare(0, head.size(), head) != 0) return false;
  for (size_t at = head.size(); at < head.size() + 6 * units; at += 6) {
    if (answer.compare(at, 6, "\\u003c") != 0) return false;
  }
  return answer.compare(head.size() + 6 * units, std::string::npos, "\"" + tail) == 0;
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
  // An unterminated string of bytes that are not UTF-8, the whole line long.
  const std::string unterminated = Filled(
      R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":")", "\xFF", "", mcp::kMaxLineBytes);
  const Case cases[] = {
      {"Brotli reply of empty objects in data", objects_data, CallLine(1, "get_user_info", nullptr),
       ErrorAnswer(1, kTooManyValues)},
      {"Brotli reply of empty objects and bytes that are not UTF-8", CostliestReply(),
       CallLine(1, "get_user_info", nullptr),
       ErrorAnswer(1, "json: cannot unmarshal array into value of type GetUserInfoData")},
      {"Brotli reply with code 1 and empty objects in data", refused_data,
       CallLine(1, "get_user_info", nullptr), ErrorAnswer(1, kTooManyValues)},
      {"Brotli reply at the value limit", at_limit, CallLine(1, "get_user_info", nullptr),
       TextResult(1, at_limit)},
      {"input line of empty objects", "", objects_line, kParseError},
      {"input line of video arguments of 1e308", "", video_line, kParseError},
      {"input line of an unterminated string not UTF-8", "", unterminated, kParseError},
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
    // A refused reply was logged as unparsable (line 2, a misfit too), in a
    // bounded line.
    if (!c.reply.empty()) {
      EXPECT_EQ(LogLines(server.Stderr(), kUnparsable).size(), c.reply == at_limit ? 0u : 1u);
    }
    EXPECT_EQ(server.Call(kPing), kPong);
    server.CloseInput();
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_LE(LongestLine(server.Stderr()), log::kMaxLineBytes);
  }
}

// The costliest calls, each with plain and Brotli-encoded replies: a line at
// the limit holding arguments that its tool does not send (999,000 empty
// objects and a long string) with a reply of as many numbers kept as their
// text (refused now, as holding more values than the reader takes); then,
// within the value limit, an id that an answer writes 64 MiB long with such
// arguments and the costliest reply; and an id as long with a request body
// near its limit, the costliest reply being that of the token that the call
// must first fetch.
TEST(BoundsE2E, PeakMemoryStaysBoundedForTheCostliestCalls) {
  std::string many_line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"font_List",)"
      R"("arguments":{"x":[)";
  for (size_t i = 0; i < 999000; ++i) many_line += "{},";
  many_line.back() = ']';
  many_line = Filled(many_line + R"(,"k":")", "y", R"("}}})", mcp::kMaxLineBytes);
  std::string numbers = R"({"code":0,"msg":"ok","data":[)";
  for (size_t i = 0; i < 999000; ++i) numbers += std::string(29, '9') + "7,";
  numbers.back() = ']';
  numbers += '}';

  // The id takes two thirds of the line, the arguments the rest.
  const std::string id = LongId((mcp::kMaxAnswerBytes - 2048) / 6);
  std::string capped = R"({"jsonrpc":"2.0","id":)" + id +
                       R"(,"method":"tools/call","params":{"name":"get_user_info",)"
                       R"("arguments":{"x":[)";
  for (size_t i = 0; i < json::kMaxValues - 20; ++i) capped += "{},";  // 18 values around them
  capped.back() = ']';
  capped = Filled(capped + R"(,"k":")", "\xFF", R"("}}})", mcp::kMaxLineBytes);
  const std::string body_line = R"({"jsonrpc":"2.0","id":)" + id +
                                R"(,"method":"tools/call","params":{"name":"create_audio_task",)"
                                R"("arguments":{"audio_man":"m1","text":")" +
                                std::string((http::kMaxReplyBytes - 64) / 6, '<') + R"("}}})";
  const std::string costliest = CostliestReply();
  struct Case {
    const char* name;
    std::string line;
    const char* tool;
    std::string reply;        // the tool's reply; empty: none
    std::string token_reply;  // the token endpoint's reply; empty: a token
    std::string id;           // the line's LongId; empty: the line is refused
    std::string tail;         // what the answer holds after the id
  };
  const Case cases[] = {
      {"999,000 values in the arguments and in the reply", many_line, "font_List", numbers, "", "",
       ""},
      {"a long id, the arguments and the costliest reply", capped, "get_user_info", costliest, "",
       id,
       R"(,"error":{"code":-32603,"message":"json: cannot unmarshal array into value of type )"
       R"(GetUserInfoData"}})"},
      {"a long id, a long body and the costliest token reply", body_line, "create_audio_task", "",
       costliest, id,
       R"(,"result":{"content":[{"type":"text","text":"json: cannot unmarshal array into value )"
       R"(of type GetAccessTokenData"}],"isError":true}})"},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.line.size(), mcp::kMaxLineBytes) << c.name;
    for (const bool brotli : {false, true}) {
      const std::string name = std::string(c.name) + (brotli ? ", Brotli" : "");
      SCOPED_TRACE(name);
      auto reply = [brotli](const std::string& body) {
        return brotli ? Compressed(body) : StubReply(body);
      };
      StubOpenApi stub;
      if (c.token_reply.empty()) {
        stub.ReplyToken("tok");
      } else {
        stub.Reply(kTokenPath, reply(c.token_reply));
      }
      if (!c.reply.empty()) stub.Reply(EndpointOf(c.tool).path, reply(c.reply));
      TempDir dir;
      ServerProcess server(LocalEnv(dir.path()));
      const std::string answer = server.Call(c.line, 60000);
      if (c.id.empty()) {
        EXPECT_EQ(answer, kParseError);  // more values than the reader takes
      } else {
        EXPECT_TRUE(AnswersWithLongId(answer, c.id, c.tail))
            << answer.size() << " bytes: " << answer.substr(answer.size() - 200);
      }
      const long long peak = PeakBytes(server, name);
      ASSERT_GT(peak, 0);
      if (kMemoryBoundsApply) {
        EXPECT_LT(peak, kPeakBound);
      }
      EXPECT_EQ(server.Call(kPing), kPong);
      server.CloseInput();
      EXPECT_EQ(server.Wait(), 0);
    }
  }
}

// An answer of exactly the limit is built and sent whole; one byte longer,
// the call fails with the size it would have had.
TEST(BoundsE2E, AnAnswerOfExactlyTheLimitIsSentWhole) {
  // The answer around the reply's text, and the reply around its "msg".
  const size_t frame = TextResult(1, "").size() - 2;  // the text's quotes are its own
  const std::string reply_head = R"({"code":0,"msg":")", reply_tail = R"("})";
  const size_t written_around =
      json::WrittenStringSize(reply_head + reply_tail) - 2;  // quotes left out
  // '<' is written as six bytes: as many as fit, and 'a's for the rest.
  const size_t room = mcp::kMaxAnswerBytes - frame - 2 - written_around;
  const std::string msg = std::string(room / 6, '<') + std::string(room % 6, 'a');
  StubOpenApi stub;
  stub.ReplyToken("tok");
  TempDir dir;
  ServerProcess server(LocalEnv(dir.path()));
  struct Case {
    std::string msg;
    bool whole;
  };
  const Case cases[] = {{msg, true}, {msg + "a", false}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whole ? "at the limit" : "one byte over");
    const std::string reply = reply_head + c.msg + reply_tail;
    stub.Reply(EndpointOf("get_user_info").path, StubReply(reply));
    const std::string answer = server.Call(CallLine(++id, "get_user_info", nullptr), 60000);
    const size_t size = frame + json::WrittenStringSize(reply);
    if (!c.whole) {
      EXPECT_EQ(answer,
                ErrorAnswer(id, "answer too large: " + std::to_string(size) + " bytes, more than " +
                                    std::to_string(mcp::kMaxAnswerBytes)));
      continue;
    }
    // The answer, compared in pieces rather than written again whole: up to
    // the msg, the msg a MiB at a time, the rest.
    ASSERT_EQ(size, mcp::kMaxAnswerBytes);
    ASSERT_EQ(answer.size(), mcp::kMaxAnswerBytes);
    const std::string before = TextResult(id, reply_head);
    size_t at = before.size() - 5;  // '"}]}}' closes the text
    EXPECT_EQ(answer.compare(0, at, before, 0, at), 0);
    for (size_t from = 0; from < c.msg.size(); from += size_t{1} << 20) {
      std::string piece;
      json::WriteString(c.msg.substr(from, size_t{1} << 20), &piece);
      ASSERT_EQ(answer.compare(at, piece.size() - 2, piece, 1, piece.size() - 2), 0)
          << "at byte " << at;
      at += piece.size() - 2;
    }
    const std::string after = TextResult(id, reply_tail);
    const size_t text_start = TextResult(id, "").size() - 5;  // just past the opening quote
    EXPECT_EQ(answer.substr(at), after.substr(text_start));
  }
  EXPECT_EQ(LogLines(server.Stderr(), "answer too large").size(), 1u);
  EXPECT_EQ(server.Call(kPing), kPong);
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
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
