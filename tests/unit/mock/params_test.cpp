// The parameters of a request: malformed bodies and ill-typed, missing or
// out-of-range values are refused with a reason that names them.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "json/writer.h"
#include "sandbox.h"
#include "sandbox_fixture.h"
#include "support/endpoints.h"

namespace orvane::mock {
namespace {

using orvane::testing::PathOf;

// Sends requests that are each wrong in one respect straight to the sandbox and checks the fault's
// code and a piece of its message. Most bodies start from the fixture's valid creation bodies,
// with one member changed or removed by the helper at the top, so the fault can be traced to that
// member. A last listing confirms that the refusals left no video behind.
TEST_F(SandboxTest, MalformedRequestsAreRefusedWithTheirReason) {
  // Gives a copy of base with one member replaced, or removed when value is null. An empty {} in
  // the table becomes a null Json, so it means "leave this out". Taking base by value keeps the
  // shared bodies unchanged.
  const auto with = [](Json base, const Json::json_pointer& at, Json value) {
    if (value.is_null()) {
      // A JSON pointer names the member itself, so erasing goes through its parent: "/audio/tts"
      // removes "tts" from the object at "/audio".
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
    // Text the message must contain; nested parameters are named by their dotted path, such as
    // "audio.tts.text".
    const char* mention;
  };
  // Some changes make another member necessary: setting "/audio/type" to "audio" leaves a body
  // without a wav_url, so the fault names audio.wav_url and not the type.
  const Case cases[] = {
      {"POST", PathOf("create_video"), "{\"person\":", kCodeMalformed, "malformed JSON body"},
      {"POST", PathOf("create_video"), "[1,2]", kCodeMalformed, "an array"},
      {"POST", PathOf("create_video"), "\"video\"", kCodeMalformed, "a string"},
      {"POST", PathOf("create_audio_task"),
       json::Write(with(kCreateAudioTask, P("/text"), "plain")), kCodeInvalidParameter, "text"},
      {"POST", PathOf("create_audio_task"),
       json::Write(with(kCreateAudioTask, P("/audio_man"), {})), kCodeMissingParameter,
       "audio_man"},
      {"POST", PathOf("create_audio_task"), json::Write(with(kCreateAudioTask, P("/speed"), 9)),
       kCodeInvalidParameter, "speed"},
      {"POST", PathOf("create_video"), json::Write(with(kCreateVideo, P("/person"), {})),
       kCodeMissingParameter, "person"},
      {"POST", PathOf("create_video"), json::Write(with(kCreateVideo, P("/person/x"), "left")),
       kCodeInvalidParameter, "person.x"},
      {"POST", PathOf("create_video"), json::Write(with(kCreateVideo, P("/audio/tts"), {})),
       kCodeMissingParameter, "audio.tts"},
      {"POST", PathOf("create_video"),
       json::Write(with(kCreateVideo, P("/audio/tts/text"), Json::array())), kCodeInvalidParameter,
       "audio.tts.text"},
      {"POST", PathOf("create_video"), json::Write(with(kCreateVideo, P("/audio/type"), "audio")),
       kCodeMissingParameter, "audio.wav_url"},
      {"POST", PathOf("create_video"), json::Write(with(kCreateVideo, P("/audio/volume"), 0)),
       kCodeInvalidParameter, "audio.volume"},
      {"POST", PathOf("create_video"),
       json::Write(with(kCreateVideo, P("/subtitle_config/font_id"), "font-x")),
       kCodeInvalidParameter, "subtitle_config.font_id"},
      {"POST", PathOf("create_customised_audio"),
       json::Write(with(kCreateVoice, P("/url"), "ftp://example.test/a.wav")),
       kCodeInvalidParameter, "url"},
      {"POST", PathOf("create_customised_person"),
       json::Write(with(kCreatePerson, P("/train_type"), "voice")), kCodeInvalidParameter,
       "train_type"},
      {"POST", PathOf("list_customised_audio"), "{\"page\":0}", kCodeInvalidParameter, "page"},
      {"POST", PathOf("video_list"), "{\"page_size\":1.5}", kCodeInvalidParameter, "page_size"},
      {"POST", PathOf("get_audio_task_state"), "{\"task_id\":\"nope\"}", kCodeNotFound, "nope"},
      {"GET", PathOf("get_customised_audio"), "", kCodeMissingParameter, "id"},
      {"GET", PathOf("video"), "id=", kCodeMissingParameter, "id"},
      {"GET", PathOf("list_common_dp"), "page=two", kCodeInvalidParameter, "page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    // Built by hand because the fixture's Call takes parsed Json, which could not hold a truncated
    // body.
    SandboxRequest request;
    request.method = c.method;
    request.path = c.path;
    // A valid token, so the refusal comes from the parameters and not from the login.
    request.access_token = Token();
    if (std::string(c.method) == "POST") {
      request.body = c.body;
    } else if (const size_t eq = c.body.find('='); eq != std::string::npos) {
      // Splits at the first "=": "page=two" becomes page and two, while "id=" becomes id with an
      // empty value. An empty text has no "=" and sends no parameter. Both an empty and an absent
      // id must count as missing.
      request.query.emplace(c.body.substr(0, eq), c.body.substr(eq + 1));
    }
    const Outcome outcome = sandbox_.Handle(request);
    ASSERT_TRUE(outcome.fault);
    EXPECT_EQ(outcome.fault->code, c.code) << outcome.fault->msg;
    EXPECT_NE(outcome.fault->msg.find(c.mention), std::string::npos) << outcome.fault->msg;
  }
  // Nothing was created by the refused requests.
  EXPECT_EQ(Api("POST", PathOf("video_list")).at("page_info").at("total_count"), 0);
}

}  // namespace
}  // namespace orvane::mock
