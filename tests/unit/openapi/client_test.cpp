#include "openapi/client.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "catalogue/registry.h"
#include "support/endpoints.h"
#include "support/stub_openapi.h"

namespace orvane::openapi {
namespace {

// A successful envelope's "data" (nullptr: the envelope has no "data" key)
// and whether the tool's records take it.
struct Case {
  const char* tool;
  const char* data;
  bool fits;
};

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

class ReplyShapeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stub_ = std::make_unique<testing::StubOpenApi>(0); }
  static void TearDownTestSuite() { stub_.reset(); }
  static std::unique_ptr<testing::StubOpenApi> stub_;
};

std::unique_ptr<testing::StubOpenApi> ReplyShapeTest::stub_;

TEST_F(ReplyShapeTest, DataMustFitTheToolsRecords) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " data " + (c.data ? c.data : "(none)"));
    const Endpoint& endpoint = catalogue::FindTool(c.tool)->endpoint;
    const char* path = testing::EndpointOf(c.tool).path;
    const std::string body = c.data ? std::string(R"({"code":0,"msg":"ok","data":)") + c.data + "}"
                                    : std::string(R"({"code":0,"msg":"ok"})");
    testing::StubReply reply;
    reply.body = body;
    stub_->Reply(path, reply);
    stub_->ClearRequests();

    Client client(stub_->base_url(), http::SystemExchange());
    const Expected<std::string> result = client.Call(endpoint, Json::object(), "tok");

    ASSERT_EQ(stub_->requests_to(path).size(), 1u);
    if (c.fits) {
      EXPECT_EQ(result.value_or("<" + (result ? "" : result.error()) + ">"), body);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().rfind("json: cannot unmarshal ", 0), 0u) << result.error();
    }
  }
}

}  // namespace
}  // namespace orvane::openapi
