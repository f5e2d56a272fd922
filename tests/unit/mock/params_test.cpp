// The parameters of a request: malformed bodies and ill-typed, missing or
// out-of-range values are refused with a reason that names them.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "json/writer.h"
#include "sandbox.h"
#include "sandbox_fixture.h"

namespace orvane::mock {
namespace {

TEST_F(SandboxTest, MalformedRequestsAreRefusedWithTheirReason) {
  const auto with = [](Json base, const Json::json_pointer& at, Json value) {
    if (value.is_null()) {
      base.at(at.parent_pointer()).erase(at.back());
    } else {
      base[at] = std::move(value);
    }
    return base;
  };
  using P = Json::json_pointer;
  struct Case {
    const char* method;
    const char* path;
    std::string body;  // raw: a POST body, or a query "key=value" for GET
    int code;
    const char* mention;
  };
  const Case cases[] = {
      {"POST", "/open/v1/create_video", "{\"person\":", kCodeMalformed, "malformed JSON body"},
      {"POST", "/open/v1/create_video", "[1,2]", kCodeMalformed, "an array"},
      {"POST", "/open/v1/create_video", "\"video\"", kCodeMalformed, "a string"},
      {"POST", "/open/v1/create_audio_task",
       json::Write(with(kCreateAudioTask, P("/text"), "plain")), kCodeInvalidParameter, "text"},
      {"POST", "/open/v1/create_audio_task",
       json::Write(with(kCreateAudioTask, P("/audio_man"), {})), kCodeMissingParameter,
       "audio_man"},
      {"POST", "/open/v1/create_audio_task", json::Write(with(kCreateAudioTask, P("/speed"), 9)),
       kCodeInvalidParameter, "speed"},
      {"POST", "/open/v1/create_video", json::Write(with(kCreateVideo, P("/person"), {})),
       kCodeMissingParameter, "person"},
      {"POST", "/open/v1/create_video", json::Write(with(kCreateVideo, P("/person/x"), "left")),
       kCodeInvalidParameter, "person.x"},
      {"POST", "/open/v1/create_video", json::Write(with(kCreateVideo, P("/audio/tts"), {})),
       kCodeMissingParameter, "audio.tts"},
      {"POST", "/open/v1/create_video",
       json::Write(with(kCreateVideo, P("/audio/tts/text"), Json::array())), kCodeInvalidParameter,
       "audio.tts.text"},
      {"POST", "/open/v1/create_video", json::Write(with(kCreateVideo, P("/audio/type"), "audio")),
       kCodeMissingParameter, "audio.wav_url"},
      {"POST", "/open/v1/create_video", json::Write(with(kCreateVideo, P("/audio/volume"), 0)),
       kCodeInvalidParameter, "audio.volume"},
      {"POST", "/open/v1/create_video",
       json::Write(with(kCreateVideo, P("/subtitle_config/font_id"), "font-x")),
       kCodeInvalidParameter, "subtitle_config.font_id"},
      {"POST", "/open/v1/create_customised_audio",
       json::Write(with(kCreateVoice, P("/url"), "ftp://example.test/a.wav")),
       kCodeInvalidParameter, "url"},
      {"POST", "/open/v1/create_customised_person",
       json::Write(with(kCreatePerson, P("/train_type"), "voice")), kCodeInvalidParameter,
       "train_type"},
      {"POST", "/open/v1/list_customised_audio", "{\"page\":0}", kCodeInvalidParameter, "page"},
      {"POST", "/open/v1/video_list", "{\"page_size\":1.5}", kCodeInvalidParameter, "page_size"},
      {"POST", "/open/v1/audio_task_state", "{\"task_id\":\"nope\"}", kCodeNotFound, "nope"},
      {"GET", "/open/v1/customised_audio", "", kCodeMissingParameter, "id"},
      {"GET", "/open/v1/video", "id=", kCodeMissingParameter, "id"},
      {"GET", "/open/v1/list_common_dp", "page=two", kCodeInvalidParameter, "page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    SandboxRequest request;
    request.method = c.method;
    request.path = c.path;
    request.access_token = Token();
    if (std::string(c.method) == "POST") {
      request.body = c.body;
    } else if (const size_t eq = c.body.find('='); eq != std::string::npos) {
      request.query.emplace(c.body.substr(0, eq), c.body.substr(eq + 1));
    }
    const Outcome outcome = sandbox_.Handle(request);
    ASSERT_TRUE(outcome.fault);
    EXPECT_EQ(outcome.fault->code, c.code) << outcome.fault->msg;
    EXPECT_NE(outcome.fault->msg.find(c.mention), std::string::npos) << outcome.fault->msg;
  }
  // Nothing was created by the refused requests.
  EXPECT_EQ(Api("POST", "/open/v1/video_list").at("page_info").at("total_count"), 0);
}

}  // namespace
}  // namespace orvane::mock
