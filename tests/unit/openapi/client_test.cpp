/*
 * Drives Client::Call against a FakeExchange, which answers by path and records the requests it is
 * given, so both ends of a call can be checked: what goes out and what comes back. The tests
 * register replies by path, look the endpoint up in the catalogue, make the call, then compare the
 * result and the recorded requests. The threaded tests share one client and one exchange between
 * threads and read the outcome after joining them. The last test runs its call in a child process
 * and reports through the exit code.
 */
#include "openapi/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/registry.h"
#include "platform/platform.h"
#include "support/endpoints.h"
#include "support/fake_exchange.h"

namespace orvane::openapi {
namespace {

// A successful envelope's "data" (nullptr: the envelope has no "data" key)
// and whether the tool's records take it.
struct Case {
  const char* tool;
  const char* data;
  // True means the call gives back the whole body unchanged; false means it fails with an
  // unmarshal error although the envelope says code 0.
  bool fits;
};

// The limits belong to the tool and field, not to the key alone: total_count takes 4294967296 in
// list_customised_audio but not in list_common_dp, and a create_time of 1700000000000 fits video
// but not customised_person. Values such as 2147483648 sit one past the signed 32-bit maximum.
// Null passes as the data and as a list element, and unknown keys are ignored. Keys in another
// letter case, such as LIST or PageInfo, are still checked, while video_list passes over page_info
// even when its size is text.
const Case kCases[] = {
    {"get_user_info", R"({"name":"n","custom_person_nums":3,"video_create_limit":-2147483648})",
     true},
    {"get_user_info", R"({"custom_person_nums":1.5})", false},
    {"get_user_info", R"({"custom_person_nums":"3"})", false},
    {"get_user_info", R"({"custom_person_nums":2147483648})", false},
    {"get_user_info", "null", true},
    {"get_user_info", nullptr, true},

    {"font_List", R"([{"id":"f1","name":"n","preview":"p","ttf_path":"t"}])", true},
    {"font_List", "null", true},
    {"font_List", R"({"id":"f1"})", false},
    {"font_List", R"([{"id":1}])", false},

    {"create_audio_task", R"({"task_id":"t1","unknown":[1,2]})", true},
    {"create_audio_task", R"({"task_id":123})", false},
    {"create_audio_task", R"("t1")", false},
    {"create_audio_task", "null", true},

    {"get_audio_task_state",
     R"({"id":"a","status":2147483647,"text":["x"],"full":null,"slice":[],"subtitles":[{"start_time":0.5,"keywords":[{"text":"k","level":2}]}],"focus_titles":[]})",
     true},
    {"get_audio_task_state", R"({"status":2147483648})", false},
    {"get_audio_task_state", R"({"status":1.5})", false},
    {"get_audio_task_state", R"({"text":"x"})", false},
    {"get_audio_task_state", R"({"full":[]})", false},
    {"get_audio_task_state", R"({"slice":[{"duration":"long"}]})", false},
    {"get_audio_task_state", R"({"subtitles":[{"keywords":[{"level":1.5}]}]})", false},
    {"get_audio_task_state", R"({"ERRMSG":5})", false},

    {"create_customised_audio", R"("voice-1")", true},
    {"create_customised_audio", "null", true},
    {"create_customised_audio", "{}", false},
    {"create_customised_audio", "5", false},

    {"delete_customised_audio", R"("deleted")", true},
    {"delete_customised_audio", "null", true},
    {"delete_customised_audio", nullptr, true},
    {"delete_customised_audio", "{}", false},

    {"get_customised_audio", R"({"id":"v","progress":100,"status":1})", true},
    {"get_customised_audio", R"({"progress":12.5})", false},
    {"get_customised_audio", R"({"name":5})", false},
    {"get_customised_audio", R"("v")", false},

    {"list_customised_audio",
     R"({"list":[{"progress":1},null],"page_info":{"page":1,"size":10,"total_count":4294967296,"total_page":4294967296}})",
     true},
    {"list_customised_audio", R"({"page_info":{"size":4294967296}})", false},
    {"list_customised_audio", R"({"list":[{"progress":12.5}]})", false},
    {"list_customised_audio", R"({"list":{}})", false},
    {"list_customised_audio", R"({"page_info":"first"})", false},

    {"list_common_dp",
     R"({"list":[{"id":"p","figures":[{"width":1080,"height":1920}]}],"page_info":{"total_count":2147483647}})",
     true},
    {"list_common_dp", R"({"page_info":{"total_count":4294967296}})", false},
    {"list_common_dp", R"({"list":[{"figures":{}}]})", false},
    {"list_common_dp", R"({"list":[{"width":"wide"}]})", false},
    {"list_common_dp", R"({"list":null,"page_info":null})", true},

    {"create_customised_person", R"("person-1")", true},
    {"create_customised_person", "null", true},
    {"create_customised_person", R"({"id":"person-1"})", false},

    {"delete_customised_person", R"("deleted")", true},
    {"delete_customised_person", "{}", false},
    {"delete_customised_person", "[]", false},

    {"customised_person", R"({"id":"p","create_time":1700000000,"is_open":1})", true},
    {"customised_person", R"({"create_time":1700000000000})", false},
    {"customised_person", R"("p")", false},
    {"customised_person", "null", true},

    {"list_customised_person",
     R"({"list":[null,{"id":"p"}],"page_info":{"total_page":4294967296}})", true},
    {"list_customised_person", R"({"list":[{"create_time":1700000000000}]})", false},
    {"list_customised_person", R"({"page_info":{"page":"1"}})", false},

    {"create_video", R"("video-1")", true},
    {"create_video", "null", true},
    {"create_video", "{}", false},
    {"create_video", "true", false},

    {"delete_video", R"("deleted")", true},
    {"delete_video", nullptr, true},
    {"delete_video", "{}", false},
    {"delete_video", "1", false},

    {"video", R"({"id":"v","create_time":1700000000000,"audio_urls":["a"],"duration":12})", true},
    {"video", R"({"create_time":9223372036854775808})", false},
    {"video", R"({"audio_urls":[1]})", false},
    {"video", R"({"duration":2147483648})", false},
    {"video", R"("v")", false},

    {"video_list",
     R"({"list":[{"create_time":1700000000000}],"PAGEINFO":{"total_count":4294967296}})", true},
    {"video_list", R"({"LIST":[{"status":1.5}]})", false},
    {"video_list", R"({"List":{}})", false},
    {"video_list", R"({"pageinfo":{"size":4294967296}})", false},
    {"video_list", R"({"PageInfo":"first"})", false},
    {"video_list", R"({"list":[],"page_info":{"size":"ten","total_count":"many"}})", true},
};

TEST(ReplyShapeTest, DataMustFitTheToolsRecords) {
  testing::FakeExchange exchange;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " data " + (c.data ? c.data : "(none)"));
    // The lookup is dereferenced unchecked, so a tool named in kCases has to exist in the
    // catalogue, spelled exactly as there.
    const Endpoint& endpoint = catalogue::FindTool(c.tool)->endpoint;
    const char* path = testing::EndpointOf(c.tool).path;
    // A null pointer drops the "data" key altogether, whereas the text "null" sends the key with a
    // JSON null; the table tries both.
    const std::string body = c.data ? std::string(R"({"code":0,"msg":"ok","data":)") + c.data + "}"
                                    : std::string(R"({"code":0,"msg":"ok"})");
    exchange.Reply(path, body);
    // The exchange outlives the loop's rounds, so without this the count below would include the
    // requests of earlier cases.
    exchange.ClearRequests();

    Client client("http://127.0.0.1:8012/", exchange);
    const Expected<std::string> result = client.Call(endpoint, Json::object(), "tok");

    // One request is expected for refused data too: the shape is judged on the reply, after
    // sending, and a misfit does not lead to a second attempt.
    ASSERT_EQ(exchange.requests_to(path).size(), 1u);
    // The argument of value_or is evaluated even when there is a value, so the inner condition
    // keeps error() from being read on a success. On a failure the error text appears in angle
    // brackets, which cannot equal the body and shows up in the test's output.
    if (c.fits) {
      EXPECT_EQ(result.value_or("<" + (result ? "" : result.error().text) + ">"), body);
    } else {
      ASSERT_FALSE(result);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // the rest of the message is left open.
      EXPECT_EQ(result.error().text.rfind("json: cannot unmarshal ", 0), 0u) << result.error().text;
    }
  }
}

// The local Open API's URL of |tool|'s endpoint, followed by |query|.
std::string LocalUrl(std::string_view tool, std::string_view query = "") {
  // No slash at the end, although the clients are built with one: the path brings its own, and the
  // joined URL must have a single slash there.
  std::string url = "http://127.0.0.1:8012";
  return url.append(testing::PathOf(tool)).append(query);
}

// What the client hands the exchange: the URL joined with the endpoint's path
// (a query for GET), the JSON body and its type for POST, the token header
// when there is a token; and a failed exchange's error, as it was.
TEST(ClientRequest, IsBuiltFromTheEndpointTheArgumentsAndTheToken) {
  const struct {
    const char* tool;
    // Absent arguments are not the same as an empty object: the last case passes nullopt to a POST
    // and expects the body "null".
    Params args;
    // An empty token means no access_token header at all, not a header with an empty value.
    const char* token;
    http::Method method;
    std::string url;
    std::string body;
    // Compared as a whole, so an additional header fails the case as much as a missing one.
    http::Headers headers;
  } cases[] = {
      {"video", Json{{"id", "v 1"}}, "tok", http::Method::kGet, LocalUrl("video", "?id=v%201"), "",
       http::Headers{{"access_token", "tok"}}},
      {"create_video", Json{{"k", "v"}, {"n", 2}}, "tok", http::Method::kPost,
       LocalUrl("create_video"), R"({"k":"v","n":2})",
       http::Headers{{"Content-Type", "application/json"}, {"access_token", "tok"}}},
      {"create_video", std::nullopt, "", http::Method::kPost, LocalUrl("create_video"), "null",
       http::Headers{{"Content-Type", "application/json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testing::FakeExchange exchange;
    const char* path = testing::EndpointOf(c.tool).path;
    const std::string reply = R"({"code":0,"msg":"ok"})";
    exchange.Reply(path, reply);
    Client client("http://127.0.0.1:8012/", exchange);
    const Expected<std::string> result =
        client.Call(catalogue::FindTool(c.tool)->endpoint, c.args, c.token);
    EXPECT_EQ(result.value_or("<" + (result ? "" : result.error().text) + ">"), reply);
    // Taken over all paths, so a stray request to another endpoint would break the count of one as
    // well.
    const auto sent = exchange.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].url, c.url);
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(sent[0].headers, c.headers);

    // The query is cut from the URL in the expected text. For a POST there is no question mark,
    // find gives npos, and substr keeps the whole URL.
    const std::string failure = std::string(http::MethodName(c.method)) + " \"" +
                                c.url.substr(0, c.url.find('?')) + "\": connection refused";
    exchange.Reply(path, Fail(failure));
    const Expected<std::string> failed =
        client.Call(catalogue::FindTool(c.tool)->endpoint, c.args, c.token);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, failure);
  }
}

// Many threads call through one client at once: a fresh client, whose URLs
// are joined as the calls come, sends each call to its own endpoint.
TEST(ClientThreads, CallsAtOnceOnAFreshClientEachGoToTheirOwnEndpoint) {
  constexpr int kThreadsPerTool = 12;
  constexpr int kCallsPerThread = 5;
  testing::FakeExchange exchange;
  const std::string reply = R"({"code":0,"msg":"ok","data":null})";
  for (const testing::ForwardingEndpoint& e : testing::kForwardingEndpoints) {
    exchange.Reply(e.path, reply);
  }
  Client client("http://127.0.0.1:8012/", exchange);
  // Must equal the number of threads started below: they spin until that many are ready, so a
  // larger value would keep them waiting forever.
  constexpr int kThreads =
      kThreadsPerTool * static_cast<int>(std::size(testing::kForwardingEndpoints));
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const testing::ForwardingEndpoint& e : testing::kForwardingEndpoints) {
    for (int t = 0; t < kThreadsPerTool; ++t) {
      // The tool name is copied into the thread because the loop variable e ends with its
      // iteration, while the thread may still be running.
      threads.emplace_back([&, tool = e.tool] {
        const Endpoint& endpoint = catalogue::FindTool(tool)->endpoint;
        // Counting in and then spinning makes the first calls start close together, when the
        // client has not yet joined any URL.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int c = 0; c < kCallsPerThread; ++c) {
          const Expected<std::string> result = client.Call(endpoint, std::nullopt, "tok");
          if (!result || *result != reply) wrong.fetch_add(1);
        }
      });
    }
  }
  for (std::thread& t : threads) t.join();
  // All endpoints give the same reply, so this cannot reveal a call sent to the wrong one; the
  // counts and URLs below do that.
  EXPECT_EQ(wrong.load(), 0);
  for (const testing::ForwardingEndpoint& e : testing::kForwardingEndpoints) {
    SCOPED_TRACE(e.tool);
    const auto sent = exchange.requests_to(e.path);
    // 12 threads of 5 calls make 60 requests for each endpoint. One misdirected call would leave
    // 59 at its own path and 61 at another.
    EXPECT_EQ(sent.size(), size_t{kThreadsPerTool * kCallsPerThread});
    for (const http::Request& request : sent) {
      EXPECT_EQ(request.url.substr(0, request.url.find('?')), LocalUrl(e.tool));
    }
  }
}

// What --check reads right after a failed call: the refusal of the last call
// of its own thread through this client, whatever other threads' calls came
// to since.
TEST(ClientThreads, EachThreadSeesTheRefusalOfItsOwnLastCall) {
  testing::FakeExchange exchange;
  exchange.Reply(testing::EndpointOf("get_user_info").path,
                 std::string(R"({"code":40001,"msg":"app_id 无效"})"));
  exchange.Reply(testing::EndpointOf("video").path, std::string(R"({"code":0,"msg":"ok"})"));
  Client client("http://127.0.0.1:8012/", exchange);
  // Shares the exchange and the URL with the first client, so that only the client object tells
  // their refusals apart.
  Client other("http://127.0.0.1:8012/", exchange);
  // The two promises fix the order: the first thread is refused, the second then gets its answer,
  // and only after that does the first read its refusal.
  std::promise<void> refused;
  std::promise<void> answered;
  std::optional<Client::Refusal> seen;
  std::optional<Client::Refusal> seen_by_other;
  std::thread first([&] {
    EXPECT_FALSE(client.Call(catalogue::FindTool("get_user_info")->endpoint, std::nullopt, "tok"));
    refused.set_value();
    answered.get_future().wait();
    seen = client.last_refusal();
    seen_by_other = other.last_refusal();
  });
  // Starts out filled, so that finding it empty at the end proves the second thread's successful
  // call left no refusal, rather than that nothing was assigned.
  std::optional<Client::Refusal> seen_after_answer = Client::Refusal{};
  std::thread second([&] {
    refused.get_future().wait();
    EXPECT_TRUE(client.Call(catalogue::FindTool("video")->endpoint, Json{{"id", "v"}}, "tok"));
    seen_after_answer = client.last_refusal();
    answered.set_value();
  });
  first.join();
  second.join();
  // Has to stop the test when empty, since the next lines dereference it.
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->code, 40001);
  EXPECT_EQ(seen->msg, "app_id 无效");
  EXPECT_FALSE(seen_by_other);
  EXPECT_FALSE(seen_after_answer);
  EXPECT_FALSE(client.last_refusal());  // this thread made no call
}

// A stop request is the process's own for good, so it is raised in a child:
// a call after it sends nothing and fails as the stop it is.
TEST(ClientRequestDeathTest, AfterAStopRequestNothingIsSentAndTheCallFailsAsAStop) {
  // This style runs the test binary afresh for the child instead of continuing from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handlers go in before the signal is raised; otherwise SIGTERM's default action would kill
  // the child and there would be no exit code 0. The child exits 0 only if the error kind, its
  // text and the empty request list all match. The empty pattern puts no condition on what the
  // child prints.
  EXPECT_EXIT(
      {
        testing::FakeExchange exchange;
        exchange.Reply(testing::EndpointOf("video").path, R"({"code":0,"msg":"ok"})");
        Client client("http://127.0.0.1:8012/", exchange);
        platform::InstallStopHandlers();
        std::raise(SIGTERM);
        const Expected<std::string> result =
            client.Call(catalogue::FindTool("video")->endpoint, Json{{"id", "v"}}, "tok");
        const bool stopped = !result && result.error().kind == ErrorKind::kStopped &&
                             result.error().text == "context canceled" &&
                             exchange.requests().empty();
        std::_Exit(stopped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::openapi
