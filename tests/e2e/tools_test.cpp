// Each tool called once through the built server against the stub Open API:
// the request that reaches the Open API and the answer that reaches the client.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http_expect.h"
#include "json/writer.h"
#include "support/endpoints.h"
#include "support/mcp_lines.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace orvane::testing {
namespace {

// One tools/call: the call's "arguments" text (nullptr: the call has none),
// the request the Open API must see beyond its method and path, and the
// "data" of its successful reply.
struct Call {
  // Looked up with FindEndpoint, which supplies the path and HTTP method, so neither is repeated
  // in a row.
  const char* tool;
  const char* arguments;
  // Compared for GET tools only, as the text after "?". The customised_person row sends an empty
  // id and expects an empty query: an empty string adds no "id=" pair.
  const char* query;
  // Compared byte for byte. Keys are expected in sorted order whatever order the client used:
  // {"task_id":"t1","extra":true} must arrive as {"extra":true,"task_id":"t1"}.
  const char* body;
  // JSON text spliced unquoted into the reply, so a string value brings its own quotes. nullptr
  // leaves the "data" key out, which differs from the text "null".
  const char* data;
};

// One per forwarding tool.
const Call kCalls[] = {
    // The three tools that send no arguments drop whatever the call carries.
    {"get_user_info", R"({"id":"me","page":2})", "", "",
     R"({"name":"n","id":"u","custom_person_nums":1})"},
    {"font_List", R"({"page":1})", "", "",
     R"([{"id":"f","name":"n","preview":"p","ttf_path":"t"}])"},
    {"list_common_dp", R"({"page":1,"page_size":10})", "", "",
     R"({"list":[],"page_info":{"page":1,"size":10,"total_count":0,"total_page":0}})"},
    // Only what the client sent: no defaults, no required list enforced.
    {"create_audio_task", R"({"audio_man":"m1","speed":1,"text":{"text":"你好"}})", "",
     R"({"audio_man":"m1","speed":1,"text":{"text":"你好"}})", R"({"task_id":"t1"})"},
    {"get_audio_task_state", R"({"task_id":"t1","extra":true})", "",
     R"({"extra":true,"task_id":"t1"})", R"({"id":"t1","status":2,"full":null,"slice":[]})"},
    {"create_customised_audio", R"({"name":"v","url":"https://a.test/a.wav","model_type":"x"})", "",
     R"({"model_type":"x","name":"v","url":"https://a.test/a.wav"})", R"("voice-1")"},
    {"delete_customised_audio", R"({"id":"voice-1"})", "", R"({"id":"voice-1"})", R"("deleted")"},
    {"get_customised_audio", R"({"id":"abc","page":9007199254740993})",
     "id=abc&page=9007199254740993", "", R"({"id":"abc","progress":100,"status":1})"},
    {"list_customised_audio", "{}", "", "{}", R"({"list":[],"page_info":null})"},
    {"create_customised_person",
     R"({"name":"p","material_video":"https://a.test/v.mp4","train_type":"other"})", "",
     R"({"material_video":"https://a.test/v.mp4","name":"p","train_type":"other"})",
     R"("person-1")"},
    {"delete_customised_person", R"({"id":"person-1"})", "", R"({"id":"person-1"})", "null"},
    {"customised_person", R"({"id":""})", "", "", R"({"id":"p","create_time":1700000000})"},
    // Declares no arguments, yet forwards what the call carries.
    {"list_customised_person", R"({"page":1,"size":5})", "", R"({"page":1,"size":5})",
     R"({"list":[],"page_info":{"total_count":4294967296}})"},
    {"create_video",
     R"({"person":{"id":"p","x":0},"audio":{"tts":{"text":["一","二"],"speed":1.5}},"zz":null})",
     "",
     R"({"audio":{"tts":{"speed":1.5,"text":["一","二"]}},"person":{"id":"p","x":0},"zz":null})",
     R"("video-1")"},
    {"delete_video", R"({"id":"video-1"})", "", R"({"id":"video-1"})", nullptr},
    {"video", R"({"id":"abc"})", "id=abc", "",
     R"({"id":"abc","create_time":1700000000000,"audio_urls":["https://a.test/a.wav"]})"},
    {"video_list", R"({"page":9007199254740993,"page_size":10})", "",
     R"({"page":9007199254740993,"page_size":10})",
     R"({"List":[{"id":"v"}],"page_info":{"size":"ten"}})"},
};

// Gives each test its own stub, directory and server. Member order matters: dir must exist before
// server, whose environment is built from dir.path(), and server is destroyed before both dir and
// stub.
class ToolsE2E : public ::testing::Test {
 protected:
  // The token reply is set once the members are constructed and before a test body sends its first
  // line. Its text is kept because get_access_token must return exactly that.
  ToolsE2E() : server(LocalEnv(dir.path())) { token_reply = stub.ReplyToken("tok"); }
  ~ToolsE2E() override {
    // Input is closed before the wait, and both happen while stub and dir still exist, since
    // members are destroyed only after this body.
    server.CloseInput();
    server.Wait();
  }

  StubOpenApi stub;
  TempDir dir;
  ServerProcess server;
  std::string token_reply;
};

// Walks kCalls with one server, replacing the stub's reply before each call, then compares the
// client's answer and the recorded request with the row.
TEST_F(ToolsE2E, EachToolForwardsItsCallAndReturnsTheReplyBody) {
  // Every forwarding tool is called once.
  std::set<std::string> called;
  // Comparing sets fails both ways: for a forwarding endpoint without a row and for a row whose
  // tool has no endpoint. A tool listed twice counts once here.
  for (const Call& c : kCalls) called.insert(c.tool);
  std::set<std::string> tools;
  for (const ForwardingEndpoint& e : kForwardingEndpoints) tools.insert(e.tool);
  EXPECT_EQ(called, tools);

  int id = 0;
  for (const Call& c : kCalls) {
    SCOPED_TRACE(c.tool);
    const ForwardingEndpoint* endpoint = FindEndpoint(c.tool);
    // Stops the test here, because endpoint is dereferenced below.
    ASSERT_NE(endpoint, nullptr);
    // The tool's name in trace_id makes each reply different, so an answer left from another row
    // cannot match. For delete_video, which has no data, the result is
    // {"code":0,"msg":"ok","trace_id":"trace-delete_video"}.
    std::string reply = std::string(R"({"code":0,"msg":"ok","trace_id":"trace-)") + c.tool + '"';
    if (c.data != nullptr) reply += std::string(R"(,"data":)") + c.data;
    reply += '}';
    StubReply stub_reply;
    stub_reply.body = reply;
    stub.Reply(endpoint->path, stub_reply);
    // Forgets the earlier rows' requests, so that the count of one below concerns this call alone.
    stub.ClearRequests();

    ++id;
    // The client's text is the whole reply with code, msg and trace_id, not just its data.
    EXPECT_EQ(server.Call(CallLine(id, c.tool, c.arguments)), TextResult(id, reply));

    const auto seen = stub.requests_to(endpoint->path);
    // Exactly one request: a repeated send fails, and with none the reads of seen[0] would be out
    // of bounds.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, endpoint->method);
    // A GET always carries "?", even with an empty query; a POST has no query.
    const std::string method = endpoint->method;
    // For get_customised_audio the target ends in "?id=abc&page=9007199254740993". That page is
    // 2^53 + 1, which a double would round to 9007199254740992.
    EXPECT_EQ(seen[0].target,
              method == "GET" ? std::string(endpoint->path) + "?" + c.query : endpoint->path);
    EXPECT_EQ(seen[0].body, c.body);
    // at() throws for a key that is not there, so count() is asked first. A missing header then
    // reads as "" and fails against "tok".
    EXPECT_EQ(seen[0].headers.count("access_token") ? seen[0].headers.at("access_token") : "",
              "tok");
  }
}

// A call without "arguments" is forwarded as the JSON value null, not as an empty body or "{}".
TEST_F(ToolsE2E, ListCustomisedPersonWithoutArgumentsSendsNull) {
  StubReply reply;
  reply.body = R"({"code":0,"msg":"ok","data":null})";
  stub.Reply(PathOf("list_customised_person"), reply);
  EXPECT_EQ(server.Call(CallLine(1, "list_customised_person", nullptr)), TextResult(1, reply.body));
  const auto seen = stub.requests_to(PathOf("list_customised_person"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "null");
}

// The answer must equal the stub's token reply with and without arguments, and the client's values
// must not show up in a request.
TEST_F(ToolsE2E, GetAccessTokenIgnoresItsArguments) {
  // Both values start with "other", so a single search of the body finds either one.
  const char* calls[] = {nullptr, R"({"app_id":"other-app","secret_key":"other-secret"})"};
  int id = 0;
  for (const char* arguments : calls) {
    ++id;
    EXPECT_EQ(server.Call(CallLine(id, "get_access_token", arguments)),
              TextResult(id, token_reply));
  }
  // Covers all recorded requests, so a call to a path other than the token's fails too.
  for (const RecordedRequest& r : stub.requests()) {
    EXPECT_EQ(r.path, kTokenPath);
    EXPECT_EQ(r.body.find("other"), std::string::npos) << r.body;
  }
}

// Two ways to fail: a code of 0 whose data does not fit the tool's type, and a nonzero code, where
// msg becomes the error text. 1700000000000 is over the int32 maximum of 2147483647, and
// -2147483648 is the int32 minimum, here with an empty msg that must stay empty.
TEST_F(ToolsE2E, RepliesThatDoNotFitFailTheCall) {
  const struct {
    const char* tool;
    const char* reply;
    const char* message;
  } cases[] = {
      {"delete_video", R"({"code":0,"msg":"ok","data":{}})",
       "json: cannot unmarshal object into value of type string"},
      {"customised_person", R"({"code":0,"msg":"ok","data":{"create_time":1700000000000}})",
       "json: cannot unmarshal number 1700000000000 into field "
       "CustomisedPersonItemData.create_time of type int32"},
      {"create_video", R"({"code":1001,"msg":"余额不足","data":"x"})", "余额不足"},
      // Only 0 is success: a negative code is a refusal too.
      {"video", R"({"code":-1,"msg":"系统繁忙","data":{"id":"x"}})", "系统繁忙"},
      {"get_user_info", R"({"code":-2147483648,"msg":"","data":null})", ""},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    StubReply reply;
    reply.body = c.reply;
    stub.Reply(EndpointOf(c.tool).path, reply);
    ++id;
    // The arguments are the same for all cases, so only the stubbed reply decides the message.
    EXPECT_EQ(server.Call(CallLine(id, c.tool, R"({"id":"x"})")), ErrorAnswer(id, c.message));
  }
}

// Integers written out in digits must keep every digit, while numbers written with an exponent are
// reformatted. The body and the query differ in how they write large values, so both are tested.
TEST_F(ToolsE2E, ArgumentsReachTheOpenApiWithExactNumbersAndStrings) {
  // 400 nines lie far beyond the largest double, about 1.8e308, so this value survives only if its
  // digits are kept as text.
  const std::string sixty(60, '7'), four_hundred = "-" + std::string(400, '9');
  const std::string fffd = "\xEF\xBF\xBD";
  StubReply ok;
  ok.body = R"({"code":0,"msg":"ok","data":{"task_id":"t"}})";
  stub.Reply(PathOf("create_audio_task"), ok);
  stub.Reply(PathOf("get_customised_audio"), ok);

  // POST body (shortest digits, exponent form from 1e21 on).
  const std::string post_arguments =
      R"({"speed":1.23456789e20,"x":1.8446744073709552e19,"big":18446744073709551617,)"
      R"("neg":-9223372036854775809,"e21":1000000000000000000000,"f21":1e21,"zero":-0,)"
      R"("long":)" +
      sixty + R"(,"nested":[{"n":)" + four_hundred + R"(}],"s":"\ud83d!"})";
  EXPECT_EQ(server.Call(CallLine(1, "create_audio_task", post_arguments.c_str())),
            TextResult(1, ok.body));
  const auto posted = stub.requests_to(PathOf("create_audio_task"));
  ASSERT_EQ(posted.size(), 1u);
  // Keys come out sorted. 18446744073709551617 (2^64 + 1) and -9223372036854775809 (one below the
  // int64 minimum) keep their digits, 1.23456789e20 becomes 123456789000000000000, and 1e21
  // becomes 1e+21, though the same value sent in digits stays in digits.
  EXPECT_EQ(posted[0].body, R"({"big":18446744073709551617,"e21":1000000000000000000000,)"
                            R"("f21":1e+21,"long":)" +
                                sixty + R"(,"neg":-9223372036854775809,"nested":[{"n":)" +
                                four_hundred + R"(}],"s":")" + fffd +
                                R"(!","speed":123456789000000000000,"x":18446744073709552000,)"
                                R"("zero":-0})");

  // Query (always plain notation).
  const char* get_arguments =
      R"({"id":1e23,"big":123456789012345678901234567890,"list":[1000000000000000000000],)"
      R"("z":-0,"s":"\udc00"})";
  EXPECT_EQ(server.Call(CallLine(2, "get_customised_audio", get_arguments)),
            TextResult(2, ok.body));
  const auto got = stub.requests_to(PathOf("get_customised_audio"));
  ASSERT_EQ(got.size(), 1u);
  // 1e23 becomes a 1 with 23 zeros, without an exponent. The list is sent as its JSON text with
  // the brackets escaped as %5B and %5D, and the replaced surrogate appears as the three escaped
  // bytes of U+FFFD.
  EXPECT_EQ(got[0].query,
            "big=123456789012345678901234567890&id=100000000000000000000000&"
            "list=%5B1000000000000000000000%5D&s=%EF%BF%BD&z=-0");
}

// A successful reply goes back unchanged, even with lone surrogates or with huge numbers in fields
// that are not read. A reply that cannot be used gives an error and one log line holding the full
// text.
TEST_F(ToolsE2E, RepliesAreReadWholeAndReturnedAsTheyCame) {
  const std::string path = PathOf("customised_person");
  const struct {
    const char* name;
    // A std::string because one reply contains a NUL byte, where a C string would end.
    // {"code":0,"msg":"ok"} is 21 bytes long, so the NUL sits at offset 21.
    std::string reply;
    const char* error;  // nullptr: the call succeeds with the reply as its text
    const char* log;    // the log line's message, nullptr when none
    // Whether the log line has a url field: expected for the field that does not fit its type, not
    // for text that is invalid JSON.
    bool with_url;
  } cases[] = {
      {"lone surrogates", R"({"code":0,"msg":"\ud83d","data":{"id":"\udc00x"}})", nullptr, nullptr,
       false},
      {"beyond the double range where nothing reads it",
       R"({"code":0,"msg":"ok","extra":1e400,"data":{"id":"p","other":-2e308}})", nullptr, nullptr,
       false},
      {"text after a NUL byte",
       std::string(R"({"code":0,"msg":"ok"})") + '\0' + R"({"code":5,"msg":"after"})",
       "invalid JSON: unexpected NUL byte at offset 21", kUnparsable, false},
      {"beyond the double range in a typed field", R"({"code":0,"data":{"create_time":1e400}})",
       "json: cannot unmarshal number 1e400 into field CustomisedPersonItemData.create_time of "
       "type int32",
       kUnparsable, true},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubReply reply;
    reply.body = c.reply;
    stub.Reply(path, reply);
    // Stderr() holds the output of earlier cases too; its length now marks where this call's part
    // begins.
    const size_t log_start = server.Stderr().size();
    ++id;
    const std::string answer = server.Call(CallLine(id, "customised_person", R"({"id":"p"})"));
    const std::string log = server.Stderr().substr(log_start);
    if (c.error == nullptr) {
      EXPECT_EQ(answer, TextResult(id, c.reply));
      EXPECT_TRUE(LogLines(log, kUnparsable).empty()) << log;
      // Successful cases have a null log, which must not reach the LogLines call below.
      continue;
    }
    EXPECT_EQ(answer, ErrorAnswer(id, c.error));
    // A vector of pairs, since the order of the fields is part of the expected text: url, error,
    // response.
    std::vector<std::pair<std::string, std::string>> fields;
    if (c.with_url) fields.emplace_back("url", std::string(kBase) + path + "?id=p");
    fields.emplace_back("error", c.error);
    fields.emplace_back("response", c.reply);
    // Comparing with a one-element vector also requires that the line was logged exactly once.
    EXPECT_EQ(LogLines(log, c.log), std::vector<std::string>{LogText(c.log, fields)}) << log;
  }
}

TEST_F(ToolsE2E, InvalidUtf8InAReplyIsRepairedForTheClient) {
  // An overlong form (U+0000 in three bytes), a cut sequence and a lone
  // continuation byte: one U+FFFD for each byte, in the reply read and in the
  // text the client gets.
  StubReply reply;
  // The literal is split before "b" and "c" because both are hex digits: "\x80b" would be read as
  // one escape that is too large for a char.
  reply.body =
      "{\"code\":0,\"msg\":\"a\xE0\x80\x80"
      "b\xE4\xB8"
      "c\x80\",\"data\":{\"id\":\"p\"}}";
  stub.Reply(PathOf("customised_person"), reply);
  EXPECT_EQ(server.Call(CallLine(1, "customised_person", R"({"id":"p"})")),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)"
            R"("{\"code\":0,\"msg\":\"a\ufffd\ufffd\ufffdb\ufffd\ufffdc\ufffd\",)"
            R"(\"data\":{\"id\":\"p\"}}"}]}})");
}

}  // namespace
}  // namespace orvane::testing
