#pragma once
// What the sandbox's tests share: a sandbox driven in-process with a
// controlled clock (SandboxTest), valid creation bodies for each kind of
// background work, and the table of those kinds.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "json/json.h"
#include "json/writer.h"
#include "sandbox.h"
#include "support/endpoints.h"

namespace orvane::mock {

inline constexpr double kStart = 1800000000.25;
inline constexpr double kWork = 10;
inline constexpr int kPersonLimit = 5;
// The byte bound of the sandbox under test: small, so filling it is quick, yet
// room for a page of the largest entities beside the room set aside for tokens.
inline constexpr size_t kStoredBytes = size_t{8} << 20;

inline const Json kCreateAudioTask = {
    {"audio_man", "voice-anna"}, {"speed", 1}, {"text", {{"text", "Good morning. 早上好！"}}}};
inline const Json kCreateVoice = {{"name", "narrator"}, {"url", "https://example.test/voice.wav"}};
inline const Json kCreatePerson = {
    {"name", "host"}, {"material_video", "https://example.test/host.mp4"}, {"train_type", "both"}};
inline const Json kCreateVideo = {
    {"person", {{"id", "dp-anna"}, {"x", 0}, {"y", 480}, {"width", 1080}, {"height", 1920}}},
    {"audio",
     {{"type", "tts"},
      {"volume", 100},
      {"tts", {{"text", {"Hello and welcome."}}, {"speed", 1}, {"audio_man", "voice-anna"}}}}},
    {"subtitle_config", {{"show", true}, {"font_id", "font-sans"}}},
    {"screen_width", 1080},
    {"screen_height", 1920}};

// One kind of background work: how it is created, read, listed and deleted.
struct WorkKind {
  const char* name;
  const char* create_path;
  const Json* create_body;
  const char* read_method;
  const char* read_path;
  const char* id_key;       // parameter naming the entity when read
  const char* progress;     // key of the progress figure, or null
  const char* result_key;   // a member that is empty until the work is done
  const char* list_path;    // null when the kind has no list
  const char* delete_path;  // null when the kind cannot be deleted
};

inline const WorkKind kKinds[] = {
    {"audio task", orvane::testing::PathOf("create_audio_task"), &kCreateAudioTask, "POST",
     orvane::testing::PathOf("get_audio_task_state"), "task_id", nullptr, "full", nullptr, nullptr},
    {"custom voice", orvane::testing::PathOf("create_customised_audio"), &kCreateVoice, "GET",
     orvane::testing::PathOf("get_customised_audio"), "id", "progress", "audio_path",
     orvane::testing::PathOf("list_customised_audio"),
     orvane::testing::PathOf("delete_customised_audio")},
    {"custom person", orvane::testing::PathOf("create_customised_person"), &kCreatePerson, "GET",
     orvane::testing::PathOf("customised_person"), "id", "progress", "preview_url",
     orvane::testing::PathOf("list_customised_person"),
     orvane::testing::PathOf("delete_customised_person")},
    {"video", orvane::testing::PathOf("create_video"), &kCreateVideo, "GET",
     orvane::testing::PathOf("video"), "id", "progress", "video_url",
     orvane::testing::PathOf("video_list"), orvane::testing::PathOf("delete_video")},
};

class SandboxTest : public ::testing::Test {
 protected:
  SandboxOptions Options() {
    SandboxOptions options;
    options.work_seconds = kWork;
    options.custom_person_limit = kPersonLimit;
    options.max_stored_bytes = kStoredBytes;
    options.clock = [this] { return now_; };
    return options;
  }

  Outcome Raw(const std::string& method, const std::string& path, const std::string& body,
              std::optional<std::string> token) {
    SandboxRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.access_token = std::move(token);
    return sandbox_.Handle(request);
  }

  // A request whose parameters are |params|: the body of a POST, the query of a GET.
  Outcome Call(const std::string& method, const std::string& path, const Json& params,
               std::optional<std::string> token) {
    SandboxRequest request;
    request.method = method;
    request.path = path;
    request.access_token = std::move(token);
    if (method == "POST") {
      request.body = json::Write(params);
    } else {
      for (const auto& [key, value] : params.items()) {
        request.query.emplace(key, value.is_string() ? value.get<std::string>() : value.dump());
      }
    }
    return sandbox_.Handle(request);
  }

  Outcome IssueToken(const Json& body) {
    return Call("POST", orvane::testing::kTokenPath, body, std::nullopt);
  }

  const std::string& Token() {
    if (token_.empty()) {
      const Outcome issued =
          IssueToken({{"app_id", "sandbox-app"}, {"secret_key", "sandbox-secret"}});
      EXPECT_FALSE(issued.fault);
      token_ = issued.data.value("access_token", "");
    }
    return token_;
  }

  // A call with a valid token that must succeed; gives its data.
  Json Api(const std::string& method, const std::string& path,
           const Json& params = Json::object()) {
    const Outcome outcome = Call(method, path, params, Token());
    EXPECT_FALSE(outcome.fault) << method << " " << path << ": "
                                << (outcome.fault ? outcome.fault->msg : "");
    return outcome.data;
  }

  std::string CreateId(const WorkKind& kind) {
    const Json data = Api("POST", kind.create_path, *kind.create_body);
    return data.is_string() ? data.get<std::string>() : data.value("task_id", std::string());
  }

  Json Read(const WorkKind& kind, const std::string& id) {
    return Api(kind.read_method, kind.read_path, {{kind.id_key, id}});
  }

  double now_ = kStart;
  Sandbox sandbox_{Options()};
  std::string token_;
};

}  // namespace orvane::mock
