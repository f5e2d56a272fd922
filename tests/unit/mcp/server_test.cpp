/*
 * Sends JSON-RPC messages to a Server and compares the answers mostly as exact text, so member
 * order, escapes and number forms are checked too. The fixture tests and the recovery test use the
 * line form of HandleMessage, which takes raw text, speaks the stdio dialect and yields no value
 * where nothing is to be answered. The later tests parse the text first and pass the Json on with
 * a Dialect that selects stdio or HTTP behaviour, and they also read the MessageFacts that come
 * back. The tools are small lambdas that echo, fail or throw, so an answer shows what reached the
 * handler and how its outcome was turned into a reply. Where a Dialect is used, the order is: add
 * the tools, call Prepare, then send messages.
 */
#include "mcp/server.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "text/base64.h"

namespace orvane::mcp {
namespace {

// The least a listed tool needs: the name, once as the key for lookup and once inside the JSON
// that tools/list sends. The name is written first here but comes out after inputSchema in the
// answers, so expected texts must have the members in sorted order.
ToolDefinition Def(const std::string& name) {
  return {name, Json{{"name", name}, {"inputSchema", {{"type", "object"}}}}};
}

// A server with a few tools whose handlers show what the server did.
class ServerTest : public ::testing::Test {
 protected:
  // Switches on resources, logging and recovery, which the expected texts below rely on: the first
  // two show up in the initialize answer, the last in the wording for a handler that throws. The
  // tools are added out of byte order on purpose of the listing test, and font_List has a capital
  // so that a call to font_list can show that tool names match by exact case.
  ServerTest() : server("Orvane MCP Server", "1.0.0") {
    server.WithResourceCapabilities(true, true);
    server.WithLogging();
    server.WithRecovery();
    for (const char* name : {"video", "font_List", "get_user_info", "list_common_dp",
                             "delete_video", "get_access_token"}) {
      // Echoes the name and the arguments, so a test can read from the answer what the server
      // handed over. For example, arguments {"id":"abc"} to video give the text: video
      // {"id":"abc"}.
      server.AddTool(Def(name), [](const CallToolRequest& r) -> Expected<CallToolResult> {
        // Absent arguments and "arguments":null both arrive here as an empty optional and read
        // "none"; an empty object would still be written as {}.
        std::string args = r.arguments ? json::Write(*r.arguments) : "none";
        return CallToolResult{r.name + " " + args};
      });
    }
    server.AddTool(Def("fails"), [](const CallToolRequest&) -> Expected<CallToolResult> {
      return Fail("the <api> said no");
    });
    // Unlike the tool above, this one succeeds as a call and carries its failure inside the
    // result: the answer has "isError":true and no JSON-RPC error.
    server.AddTool(Def("flagged"), [](const CallToolRequest&) -> Expected<CallToolResult> {
      return ErrorResult("token refused");
    });
    // Leaves the handler by an exception instead of a return value, which the recovery layer has
    // to turn into an error for this one call.
    server.AddTool(Def("throws"), [](const CallToolRequest&) -> Expected<CallToolResult> {
      throw std::runtime_error("boom");
    });
  }

  std::string Answer(std::string_view line) {
    auto r = server.HandleMessage(line);
    return r ? *r : "<none>";
  }

  // GoogleTest builds a new fixture for each TEST_F, so tools and settings never carry over from
  // one test to the next; the rows of one table do share this server.
  Server server;
};

// The client's wishes don't matter here: a request for revision 2099-01-01 and a request with no
// params at all both get 2024-11-05 and the same capabilities.
TEST_F(ServerTest, InitializeAnswersTheSameToEveryClient) {
  const std::string expected =
      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"logging":{},"resources":{"subscribe":true,"listChanged":true},"tools":{}},"serverInfo":{"name":"Orvane MCP Server","version":"1.0.0"}}})";
  EXPECT_EQ(
      Answer(
          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})"),
      expected);
  EXPECT_EQ(Answer(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"), expected);
}

// Covers what is decided before or without a tool. The id is null in the error when the message
// could not be read, but is kept when only the version is wrong. A message with a null or missing
// id is a notification and gets no answer, unless its params are not an object. A response with a
// result is dropped, while one with an error is answered as a method with an empty name, hence the
// two spaces in "Method  not found".
TEST_F(ServerTest, ProtocolAnswers) {
  // Pairs of input line and exact answer. The strings are plain C strings, so an input with a NUL
  // byte inside would be cut short here; such a row belongs in the table of std::string pairs
  // further down.
  const std::pair<const char*, const char*> cases[] = {
      {"", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"   ", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"{\"jsonrpc\":\"2.0\",",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Failed to parse message"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":5})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Failed to parse message"}})"},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid JSON-RPC version"}})"},
      {R"({"id":"a","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Invalid JSON-RPC version"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"x-1","method":"ping","params":{}})",
       R"({"jsonrpc":"2.0","id":"x-1","result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "<none>"},
      {R"({"jsonrpc":"2.0","method":"ping"})", "<none>"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "<none>"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
       "<none>"},
      {R"({"jsonrpc":"2.0","method":"notifications/x","params":[1]})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Failed to parse notification"}})"},
      {R"({"jsonrpc":"2.0","id":3,"result":{"roots":[]}})", "<none>"},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"x"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method  not found"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":2,"result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/templates/list","params":{"cursor":""}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"resourceTemplates":[]}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list","params":{"cursor":"%%%"}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"illegal base64 data at input byte 0"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"file:///a<b>"}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32002,"message":"handler not found for resource URI 'file:///a\u003cb\u003e': resource not found"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"prompts not supported"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":"x"}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"prompts not supported"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/subscribe","params":{"uri":"x"}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method resources/subscribe not found"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"completion/complete"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method completion/complete not found"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"logging/setLevel","params":{"level":"debug"}})",
       R"({"jsonrpc":"2.0","id":2,"result":{}})"},
      // Ids come back as they came, integers with all their digits.
      {R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":-12345678901234567,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":-12345678901234567,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1.5,"result":{}})"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"<\xFF>\",\"method\":\"ping\"}\r",
       "{\"jsonrpc\":\"2.0\",\"id\":\"\\u003c\xEF\xBF\xBD\\u003e\",\"result\":{}}"},
      // Member names match without regard to letter case.
      {R"({"JSONRPC":"2.0","ID":4,"Method":"ping"})", R"({"jsonrpc":"2.0","id":4,"result":{}})"},
  };
  // The input is printed on a mismatch, since the rows have no names of their own.
  for (const auto& [in, out] : cases) EXPECT_EQ(Answer(in), out) << in;
}

// Params of the wrong shape are refused with -32600 and the request's id, before a tool or method
// acts on them. The last row shows that even ping, which needs no params, has its _meta checked.
TEST_F(ServerTest, ParamsThatDoNotFitAreInvalidRequests) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":5}})", "tools/call"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"video","arguments":[1]}})",
       "tools/call"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":"video"})", "tools/call"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":1}})", "tools/list"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":2024}})",
       "initialize"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":[]}}})",
       "initialize"},
      {R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":3}})",
       "logging/setLevel"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":"x"}})", "ping"},
  };
  // Only the start of the answer is compared, up to "request: ", because the detail after it
  // differs from row to row. The method in each pair is the one that must be named in that start.
  for (const auto& [in, method] : cases) {
    const std::string answer = Answer(in);
    // rfind with position 0 can match only at the very beginning, so a result of 0 means "starts
    // with" and npos means it does not.
    EXPECT_EQ(answer.rfind(
                  std::string(
                      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"unparsable )") +
                      method + " request: ",
                  0),
              0u)
        << answer;
  }
}

// The line between exact and refused numbers runs along the range of a double, whose largest value
// is about 1.8e308. 1e400 and -2e308 lie outside it and fail where a double is needed, while
// integer literals are kept digit by digit, even with 400 digits.
TEST_F(ServerTest, NumbersAndStringsComeThroughExactly) {
  using namespace std::string_literals;
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string parse_message =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Failed to parse message"}})";
  // A pattern with three gaps, in order: the method, the number as the client wrote it, and the
  // field that could not take it.
  const std::string misfit =
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"unparsable %s request: json: cannot unmarshal number %s into field %s of type float64"}})";
  // Each replace fills the first gap still left, so the order of the three calls must follow the
  // order in the pattern, and a value put in must not itself contain %s. For example, ping, 1e400
  // and Meta.progressToken give "unparsable ping request: json: cannot unmarshal number 1e400 into
  // field Meta.progressToken of type float64".
  auto unparsable = [&misfit](const std::string& method, const std::string& number,
                              const std::string& field) {
    // Works on a copy, because the pattern is used again for the next row.
    std::string out = misfit;
    out.replace(out.find("%s"), 2, method);
    out.replace(out.find("%s"), 2, number);
    out.replace(out.find("%s"), 2, field);
    return out;
  };
  // These are std::string pairs, not C strings, because some rows are put together at run time and
  // the last one holds a NUL byte. The s suffix on its literal and the added '\0' keep that byte
  // and the text after it in the input.
  const std::pair<std::string, std::string> cases[] = {
      // Ids of any size and form come back as they came.
      {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", R"({"jsonrpc":"2.0","id":-0,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":[18446744073709551616],"method":"ping"})",
       R"({"jsonrpc":"2.0","id":[18446744073709551616],"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"\ud83d","method":"ping"})",
       R"({"jsonrpc":"2.0","id":")" + fffd + R"(","result":{}})"},
      {R"({"jsonrpc":"2.0","id":)" + std::string(400, '9') + R"(,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":)" + std::string(400, '9') + R"(,"result":{}})"},
      // A number the envelope cannot read as a double fails the message ...
      {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", parse_message},
      {R"({"jsonrpc":"2.0","id":[-2e308],"method":"ping"})", parse_message},
      {R"({"jsonrpc":"2.0","id":3,"result":{"x":1e400}})", parse_message},
      // ... one that nothing reads is ignored ...
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"x":1e400}})",
       R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","extra":1e400})",
       R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"video","x":-2e308}})",
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"video none"}]}})"},
      // ... and one that params must hold as a double does not fit them.
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"video","arguments":{"a":1e400}}})",
       unparsable("tools/call", "1e400", "CallToolParams.arguments")},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"video","arguments":{"a":[{"b":-2e308}]}}})",
       unparsable("tools/call", "-2e308", "CallToolParams.arguments")},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":{"progressToken":1e400}}})",
       unparsable("ping", "1e400", "Meta.progressToken")},
      {R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"capabilities":{"experimental":{"x":1e400}}}})",
       unparsable("initialize", "1e400", "ClientCapabilities.experimental")},
      // Arguments reach the tool with their exact numbers (integer literals of
      // any length) and U+FFFD for a lone surrogate.
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"video","arguments":{"n":[1000000000000000000000,-0,1e21,)" +
           std::string(400, '9') + R"(],"s":"a\udc00"}}})",
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"video {\"n\":[1000000000000000000000,-0,1e+21,)" +
           std::string(400, '9') + R"(],\"s\":\"a)" + fffd + R"(\"}"}]}})"},
      // Text after the value, a NUL byte included, is not one JSON value.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})"s + '\0' + R"({"x":1})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
  };
  // Streaming a std::string prints the whole input, including what follows a NUL byte.
  for (const auto& [in, out] : cases) EXPECT_EQ(Answer(in), out) << in;
}

// The order comes from the names and not from the order in which the tools were added. A cursor is
// the base64 form of a name, and the list goes on with the first name greater than it.
TEST_F(ServerTest, ToolsAreListedInByteOrderAfterTheCursor) {
  const std::string all = Answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  std::vector<std::string> names;
  // Walks through the answer from one name to the next. This works because each tool's definition
  // has the member "name" once and no tool name contains a quote.
  for (size_t at = 0; (at = all.find(R"("name":")", at)) != std::string::npos;) {
    // Steps over the 8 characters of the search text, so that at points to the first letter of the
    // name. The next search starts from there and can't find the same place again.
    at += 8;
    names.push_back(all.substr(at, all.find('"', at) - at));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"delete_video", "fails", "flagged", "font_List",
                                             "get_access_token", "get_user_info", "list_common_dp",
                                             "throws", "video"}));
  // All nine tools fit in one answer, so no cursor for a next page may be offered.
  EXPECT_EQ(all.find("nextCursor"), std::string::npos);

  // The tool named by the cursor is itself left out: after get_user_info come list_common_dp,
  // throws and video.
  const std::string after =
      Answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":")" +
             base64::Encode("get_user_info") + R"("}})");
  EXPECT_EQ(
      after,
      R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"inputSchema":{"type":"object"},"name":"list_common_dp"},{"inputSchema":{"type":"object"},"name":"throws"},{"inputSchema":{"type":"object"},"name":"video"}]}})");
  // The cursor need not name a tool that exists. "zzz" sorts after "video", so the list is empty,
  // which is a normal result and not an error.
  EXPECT_EQ(Answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":")" +
                   base64::Encode("zzz") + R"("}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})");
  // A cursor that can't be decoded is an error in the params, -32602, and does not fall back to
  // the full list.
  EXPECT_EQ(
      Answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"%%%"}})"),
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"illegal base64 data at input byte 0"}})");
}

// The ways a call can end over stdio. An unknown name is an error in the params (-32602), a
// returned failure or an exception is -32603, and a result flagged by the handler stays a result.
// The echoed arguments are a JSON text inside a JSON string, so their quotes come out escaped.
TEST_F(ServerTest, ToolCallOutcomes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"video","arguments":{"id":"abc","n":12345678901234567890}}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"video {\"id\":\"abc\",\"n\":12345678901234567890}"}]}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"video","arguments":null}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"video none"}]}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"font_list"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"tool 'font_list' not found: tool not found"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"fails"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"the \u003capi\u003e said no"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"flagged"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"token refused"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"throws"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"panic recovered in throws tool handler: boom"}})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Answer(in), out) << in;
  // Serving goes on after a recovered failure.
  EXPECT_EQ(Answer(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

// Without the recovery layer a failure that escapes a handler is still only
// that call's error, reported as it was thrown, and serving goes on.
TEST(ServerRecovery, WithoutTheLayerAFailureIsReportedAsThrown) {
  // WithRecovery is left out, and that is the whole difference from the fixture's server.
  Server server("s", "1");
  server.AddTool(Def("t"), [](const CallToolRequest&) -> Expected<CallToolResult> {
    throw std::logic_error("in the handler");
  });
  // The message is the exception's own text, without the "panic recovered in ... tool handler:"
  // that the recovery layer puts before it.
  EXPECT_EQ(*server.HandleMessage(
                R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"in the handler"}})");
  EXPECT_EQ(*server.HandleMessage(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

}  // namespace
}  // namespace orvane::mcp

namespace orvane::mcp {
namespace {

// What differs over HTTP is decided by the dialect of each message: the
// revision answered, the capabilities, failed calls as results, titled
// tools and the owner's tools. The same lines in the stdio dialect keep
// their stdio answers.
TEST(ServerDialect, WhatDiffersOverHttpIsTheDialects) {
  // Resources and logging are switched on here so that their absence from the HTTP answers can
  // only come from the dialect, not from the server's setup.
  Server server("S", "1");
  server.WithResourceCapabilities(true, true);
  server.WithLogging();
  // The annotations in this JSON and those set on the definition below differ on purpose of the
  // test: stdio must show {"a":1}, HTTP must show {"readOnlyHint":true} in its place, with nothing
  // merged.
  ToolDefinition read{"read_it", Json{{"name", "read_it"}, {"annotations", {{"a", 1}}}}};
  read.title = "Read it";
  read.annotations = Json{{"readOnlyHint", true}};
  server.AddTool(read, [](const CallToolRequest&) -> Expected<CallToolResult> {
    return Fail("the <api> said no");
  });
  ToolDefinition secret{"secret", Json{{"name", "secret"}}};
  // Over HTTP the flag hides the tool from the list and makes a call to it read like a call to an
  // unknown name, unless the dialect exposes the owner's tools. Over stdio it changes nothing.
  secret.owner_only = true;
  server.AddTool(secret, [](const CallToolRequest&) -> Expected<CallToolResult> {
    return CallToolResult{"the key"};
  });
  // Comes after the last AddTool and before the first message that carries a dialect.
  server.Prepare();

  const Dialect stdio = StdioDialect();
  // The second argument tells whether the owner's tools are exposed. The revision given here does
  // not set the initialize answer: with this same dialect a request for 2025-03-26 gets
  // 2025-03-26, and one for 2024-11-05 gets 2025-11-25.
  const Dialect http = HttpDialect("2025-06-18", false);
  const Dialect owner = HttpDialect("2025-06-18", true);
  auto init = [](const char* version) {
    return std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)") +
           R"("protocolVersion":")" + version + R"("}})";
  };
  constexpr char kList[] = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  constexpr char kCallRead[] =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read_it"}})";
  constexpr char kCallSecret[] =
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"secret"}})";
  // The rows point to the dialects above, which live until the test ends. The order of the rows
  // matters: the row at index 6, the failed call over stdio, is used again after the loop to check
  // the line form, so a new row should go behind it.
  const struct {
    const char* name;
    std::string line;
    const Dialect* dialect;
    std::string answer;
  } cases[] = {
      {"stdio answers its own revision", init("2025-06-18"), &stdio,
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"logging":{},"resources":{"subscribe":true,"listChanged":true},"tools":{}},"serverInfo":{"name":"S","version":"1"}}})"},
      {"HTTP echoes a revision it speaks, tools alone", init("2025-03-26"), &http,
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{}},"serverInfo":{"name":"S","version":"1"}}})"},
      {"HTTP answers the newest to another", init("2024-11-05"), &http,
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"S","version":"1"}}})"},
      {"stdio lists the definitions as they stand", kList, &stdio,
       R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"annotations":{"a":1},"name":"read_it"},{"name":"secret"}]}})"},
      {"HTTP lists titles and hints, not the owner's tool", kList, &http,
       R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"annotations":{"readOnlyHint":true},"name":"read_it","title":"Read it"}]}})"},
      {"the owner's tool where it is exposed", kList, &owner,
       R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"annotations":{"readOnlyHint":true},"name":"read_it","title":"Read it"},{"name":"secret"}]}})"},
      {"stdio: a failed call is -32603", kCallRead, &stdio,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"the \u003capi\u003e said no"}})"},
      {"HTTP: a failed call is a result with isError", kCallRead, &http,
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"the \u003capi\u003e said no"}],"isError":true}})"},
      {"stdio calls the owner's tool", kCallSecret, &stdio,
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"the key"}]}})"},
      {"HTTP does not", kCallSecret, &http,
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"tool 'secret' not found: tool not found"}})"},
      {"HTTP serves no resources", R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})", &http,
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"resources not supported"}})"},
      {"HTTP serves no logging",
       R"({"jsonrpc":"2.0","id":6,"method":"logging/setLevel","params":{"level":"info"}})", &http,
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method logging/setLevel not found"}})"},
  };
  for (const auto& c : cases) {
    // This form of HandleMessage takes a parsed message, so the text is parsed here first and a
    // bad test line stops the test instead of showing up as a wrong answer.
    auto message = json::Parse(c.line);
    ASSERT_TRUE(message.has_value()) << c.name;
    // New for each row, so that no fact of an earlier message can be taken for one of this
    // message.
    Server::MessageFacts facts;
    const auto answer = server.HandleMessage(*message, *c.dialect, &facts);
    // value_or turns a missing answer into a plain mismatch that prints the row's name.
    EXPECT_EQ(answer.value_or("<none>"), c.answer) << c.name;
    // An error answer is not a refusal. The rows with -32601, -32602 and -32603 were understood as
    // messages, so refused stays false for them too.
    EXPECT_FALSE(facts.refused) << c.name;
  }
  // The stdio line form is the stdio dialect.
  EXPECT_EQ(*server.HandleMessage(kCallRead), cases[6].answer);

  // What a transport learns of a message.
  const struct {
    std::string line;
    // True where the message itself is not acceptable: a wrong version, an array in place of an
    // object, or a notification whose params are an array.
    bool refused;
    // The method is empty when the message is refused for its version or outer shape, but is known
    // ("n") when only the notification's params are at fault. The tool is filled for tools/call
    // and empty otherwise.
    std::string method, tool;
  } facts_cases[] = {
      {kCallRead, false, "tools/call", "read_it"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false,
       "notifications/initialized", ""},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", true, "", ""},
      {R"([1])", true, "", ""},
      {R"({"jsonrpc":"2.0","method":"n","params":[1]})", true, "n", ""},
  };
  for (const auto& c : facts_cases) {
    auto message = json::Parse(c.line);
    ASSERT_TRUE(message.has_value()) << c.line;
    Server::MessageFacts facts;
    // The answer is left aside, as only the facts are of interest in this loop.
    server.HandleMessage(*message, http, &facts);
    EXPECT_EQ(facts.refused, c.refused) << c.line;
    EXPECT_EQ(facts.method, c.method) << c.line;
    EXPECT_EQ(facts.tool, c.tool) << c.line;
  }
}

}  // namespace
}  // namespace orvane::mcp

namespace orvane::mcp {
namespace {

// HandleMessageAsync gives the answers HandleMessage gives: a tool with an
// asynchronous handler is answered when the handler is done (here: after
// the call returned), with the same rules for results, failures and what a
// handler throws; every other message, and a tool with only a synchronous
// handler, is answered before it returns. The synchronous road never uses
// the asynchronous handler.
TEST(ServerAsync, AnAsynchronousHandlerIsAnsweredWhenItIsDone) {
  Server server("S", "1");
  // Needed for the expected text of the call to throws: the recovery wording must also appear when
  // an asynchronous handler throws.
  server.WithRecovery();
  // The string of each pair holds the call's arguments as text, or "none". Keeping the ToolDone
  // leaves the call open until the test invokes it.
  std::vector<std::pair<std::string, ToolDone>> pending;  // the calls started, by tool
  // The two handlers give different outcomes, so the text "sync" in an answer proves that the
  // synchronous one ran.
  server.AddTool(
      Def("later"),
      [](const CallToolRequest&) -> Expected<CallToolResult> { return CallToolResult{"sync"}; },
      [&pending](CallToolRequest r, ToolDone done) {
        // Only stores done and returns, which is how a handler leaves its call unanswered for now.
        // It is moved into the list because the handler's own parameter ends with the call.
        pending.emplace_back(r.arguments ? json::Write(*r.arguments) : "none", std::move(done));
      });
  // Throws before done is used, so the answer has to come from the server itself. Were the
  // synchronous handler used as a fallback, the answer would read "sync".
  server.AddTool(
      Def("throws"),
      [](const CallToolRequest&) -> Expected<CallToolResult> { return CallToolResult{"sync"}; },
      [](CallToolRequest, ToolDone) { throw std::runtime_error("boom"); });
  // Has no asynchronous handler, so HandleMessageAsync must run this one and answer before it
  // returns.
  server.AddTool(Def("only_sync"), [](const CallToolRequest&) -> Expected<CallToolResult> {
    return CallToolResult{"sync"};
  });
  server.Prepare();
  const Dialect http = HttpDialect("2025-06-18", true);

  std::vector<std::string> answers;
  // The parsed message is a local that is gone once handle returns, while calls 1 and 2 are
  // answered much later. The callback touches only answers, which lives as long as the test.
  auto handle = [&](const std::string& line) {
    Json message = json::Parse(line).value();
    server.HandleMessageAsync(message, http,
                              [&](std::optional<std::string> a, Server::MessageFacts facts) {
                                // Adds the tool's name behind the answer, so one comparison checks
                                // both. For ping the name is empty and the text ends with "tool=".
                                answers.push_back((a ? *a : "<none>") + " tool=" + facts.tool);
                              });
  };
  // args is raw text placed right after the name's closing quote, so it must begin with a comma or
  // be empty. The "}}" at the end closes params and then the message.
  auto call = [](int id, const std::string& name, const std::string& args) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + name + R"(")" + args + "}}";
  };
  handle(call(1, "later", R"(,"arguments":{"a":1})"));
  handle(call(2, "later", ""));
  // Both calls have been handed to the handler but neither is done, so nothing may have been
  // answered yet.
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].first, R"({"a":1})");
  EXPECT_EQ(pending[1].first, "none");
  // A message that comes later is not held up by the two open calls.
  handle(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  handle(call(4, "only_sync", ""));
  handle(call(5, "throws", ""));
  // An unknown tool is also answered at once, and the facts still carry the name that was asked
  // for.
  handle(call(6, "nothere", ""));
  const std::vector<std::string> at_once = {
      R"({"jsonrpc":"2.0","id":3,"result":{}} tool=)",
      R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"sync"}]}} tool=only_sync)",
      R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"panic recovered in throws tool handler: boom"}],"isError":true}} tool=throws)",
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"tool 'nothere' not found: tool not found"}} tool=nothere)",
  };
  // Ids 3 to 6 stand in the order they were sent. As the whole list is compared, this also shows
  // that calls 1 and 2 are still open.
  EXPECT_EQ(answers, at_once);
  // From here on the list holds only what the kept ToolDone objects bring about.
  answers.clear();
  // Done in the other order; a second outcome of one call is dropped.
  pending[1].second(Fail("the <api> said no"));
  // The first outcome of call 1 counts; the "again" that follows must appear nowhere in the
  // answers.
  pending[0].second(CallToolResult{"later"});
  pending[0].second(CallToolResult{"again"});
  // The answers follow the order in which the calls were finished, id 2 before id 1, each with the
  // id of its own request. The failure becomes a result with isError, as for a synchronous handler
  // in an HTTP dialect.
  EXPECT_EQ(
      answers,
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"the \u003capi\u003e said no"}],"isError":true}} tool=later)",
          R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"later"}]}} tool=later)"}));
  // The line form keeps the synchronous handler.
  EXPECT_EQ(*server.HandleMessage(call(7, "later", "")),
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"sync"}]}})");
  // Still the two calls from the start, so call 7 through the line form did not start the
  // asynchronous handler.
  EXPECT_EQ(pending.size(), 2u);
}

}  // namespace
}  // namespace orvane::mcp
