// The sandbox Open API: its endpoints driven in-process with a controlled
// clock, its HTTP front on a free loopback port, and its executable.

#include "sandbox.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/registry.h"
#include "http_front.h"
#include "json/reader.h"
#include "json/shape.h"
#include "json/writer.h"
#include "options.h"
#include "support/child_process.h"
#include "support/endpoints.h"
#include "support/json_text.h"

namespace orvane::mock {
namespace {

using orvane::testing::ChildOptions;
using orvane::testing::ChildProcess;
using orvane::testing::ForwardingEndpoint;
using orvane::testing::kForwardingEndpoints;

constexpr double kStart = 1800000000.25;
constexpr double kWork = 10;
constexpr int kPersonLimit = 5;
// The byte bound of the sandbox under test: small, so filling it is quick, yet
// room for a page of the largest entities beside the room set aside for tokens.
constexpr size_t kStoredBytes = size_t{8} << 20;

const Json kCreateAudioTask = {
    {"audio_man", "voice-anna"}, {"speed", 1}, {"text", {{"text", "Good morning. 早上好！"}}}};
const Json kCreateVoice = {{"name", "narrator"}, {"url", "https://example.test/voice.wav"}};
const Json kCreatePerson = {
    {"name", "host"}, {"material_video", "https://example.test/host.mp4"}, {"train_type", "both"}};
const Json kCreateVideo = {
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

const WorkKind kKinds[] = {
    {"audio task", "/open/v1/create_audio_task", &kCreateAudioTask, "POST",
     "/open/v1/audio_task_state", "task_id", nullptr, "full", nullptr, nullptr},
    {"custom voice", "/open/v1/create_customised_audio", &kCreateVoice, "GET",
     "/open/v1/customised_audio", "id", "progress", "audio_path", "/open/v1/list_customised_audio",
     "/open/v1/delete_customised_audio"},
    {"custom person", "/open/v1/create_customised_person", &kCreatePerson, "GET",
     "/open/v1/customised_person", "id", "progress", "preview_url",
     "/open/v1/list_customised_person", "/open/v1/delete_customised_person"},
    {"video", "/open/v1/create_video", &kCreateVideo, "GET", "/open/v1/video", "id", "progress",
     "video_url", "/open/v1/video_list", "/open/v1/delete_video"},
};

// Every field of |shape| has a member in |value|, at every level (a record
// field may be matched in any letter case, as the server reads it).
void ExpectComplete(const Json& value, const json::Shape& shape, const std::string& where,
                    const std::set<std::string>& absent_ok) {
  switch (shape.kind) {
    case json::Kind::kRecordRef:
      if (!value.is_null()) ExpectComplete(value, *shape.element, where, absent_ok);
      return;
    case json::Kind::kList:
      for (const Json& item : value) ExpectComplete(item, *shape.element, where + "[]", absent_ok);
      return;
    case json::Kind::kRecord:
      for (const json::Field& field : shape.fields) {
        const Json* member = json::FindMember(value, field.key);
        if (member == nullptr) {
          EXPECT_TRUE(absent_ok.count(field.key)) << where << " lacks " << field.key;
          continue;
        }
        ExpectComplete(*member, *field.shape, where + "." + field.key, absent_ok);
      }
      return;
    default:
      return;
  }
}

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
    return Call("POST", "/open/v1/access_token", body, std::nullopt);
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

TEST_F(SandboxTest, TokenEndpointAcceptsOnlyTheConfiguredApplication) {
  struct Case {
    const char* name;
    Json body;
    int code;
  };
  const Case cases[] = {
      {"right pair", {{"app_id", "sandbox-app"}, {"secret_key", "sandbox-secret"}}, kCodeOk},
      {"wrong secret", {{"app_id", "sandbox-app"}, {"secret_key", "guess"}}, kCodeBadCredentials},
      {"wrong app", {{"app_id", "other"}, {"secret_key", "sandbox-secret"}}, kCodeBadCredentials},
      {"no secret", {{"app_id", "sandbox-app"}}, kCodeMissingParameter},
      {"secret not text", {{"app_id", "sandbox-app"}, {"secret_key", 7}}, kCodeInvalidParameter},
  };
  std::set<std::string> tokens;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = IssueToken(c.body);
    if (c.code != kCodeOk) {
      ASSERT_TRUE(outcome.fault);
      EXPECT_EQ(outcome.fault->code, c.code);
      EXPECT_FALSE(outcome.fault->msg.empty());
      continue;
    }
    ASSERT_FALSE(outcome.fault);
    EXPECT_EQ(outcome.data.at("expire_in").get<int64_t>(),
              static_cast<int64_t>(std::floor(kStart)) + 7200);
    const std::string token = outcome.data.at("access_token").get<std::string>();
    EXPECT_FALSE(token.empty());
    tokens.insert(token);
    tokens.insert(IssueToken(c.body).data.at("access_token").get<std::string>());
    EXPECT_EQ(tokens.size(), 2u) << "each request gets a fresh token";
  }
  const Outcome not_json = Raw("POST", "/open/v1/access_token", "app_id=sandbox-app", {});
  ASSERT_TRUE(not_json.fault);
  EXPECT_EQ(not_json.fault->code, kCodeMalformed);
}

TEST_F(SandboxTest, ToolEndpointsNeedAValidTokenAndTheirOwnMethod) {
  const std::string token = Token();
  for (const ForwardingEndpoint& endpoint : kForwardingEndpoints) {
    SCOPED_TRACE(endpoint.path);
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("forged")}) {
      const Outcome refused = Raw(endpoint.method, endpoint.path, "{}", bad);
      ASSERT_TRUE(refused.fault);
      EXPECT_EQ(refused.fault->code, kCodeBadToken);
    }
    const Outcome accepted = Raw(endpoint.method, endpoint.path, "{}", token);
    EXPECT_TRUE(!accepted.fault || accepted.fault->code != kCodeBadToken);

    const std::string other = std::string(endpoint.method) == "GET" ? "POST" : "GET";
    const Outcome wrong_method = Raw(other, endpoint.path, "{}", token);
    ASSERT_TRUE(wrong_method.fault);
    EXPECT_EQ(wrong_method.fault->code, kCodeMethodNotAllowed);
    EXPECT_NE(wrong_method.fault->msg.find(endpoint.method), std::string::npos);
  }

  now_ = kStart + 7199;
  EXPECT_FALSE(Call("GET", "/open/v1/user_info", {}, token).fault);
  now_ = std::floor(kStart) + 7200;
  const Outcome expired = Call("GET", "/open/v1/user_info", {}, token);
  ASSERT_TRUE(expired.fault);
  EXPECT_EQ(expired.fault->code, kCodeBadToken);

  const Outcome unknown = Raw("GET", "/open/v1/nothing", "", token);
  ASSERT_TRUE(unknown.fault);
  EXPECT_EQ(unknown.fault->code, kCodeNotFound);
}

TEST_F(SandboxTest, RepliesFitTheRecordsTheServerDecodes) {
  std::map<std::string, std::string> ids;  // read path -> id of an entity
  for (const WorkKind& kind : kKinds) ids[kind.read_path] = CreateId(kind);

  // Before, during and after the work: the records change, their shape must not.
  for (const double elapsed : {0.0, kWork / 2, kWork}) {
    now_ = kStart + elapsed;
    for (const ForwardingEndpoint& endpoint : kForwardingEndpoints) {
      SCOPED_TRACE(std::string(endpoint.path) + " after " + std::to_string(elapsed) + " s");
      // The payload shape that the server checks this tool's reply against.
      const json::Shape& shape = *catalogue::FindTool(endpoint.tool)->endpoint.payload;
      Json params = Json::object();
      for (const WorkKind& kind : kKinds) {
        if (endpoint.path == std::string(kind.create_path)) params = *kind.create_body;
        if (endpoint.path == std::string(kind.read_path))
          params = {{kind.id_key, ids[kind.read_path]}};
        if (kind.delete_path && endpoint.path == std::string(kind.delete_path)) {
          params = {{"id", CreateId(kind)}};
        }
      }
      const Json data = Api(endpoint.method, endpoint.path, params);
      ASSERT_FALSE(data.is_null());
      EXPECT_EQ(orvane::testing::Misfit(data, shape), std::nullopt);
      // The videos are paged under "page_info" like every other list of the
      // service; the record's own key "PageInfo" finds nothing.
      ExpectComplete(data, shape, endpoint.path, {"PageInfo"});
    }
  }
}

TEST_F(SandboxTest, WorkGoesFromQueuedThroughRunningToDone) {
  for (const WorkKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    now_ = kStart;
    const std::string id = CreateId(kind);
    ASSERT_FALSE(id.empty());
    struct Moment {
      double elapsed;
      int status;
    };
    int last_progress = -1;
    for (const Moment& moment : {Moment{0, kStatusQueued}, Moment{kWork * 0.3, kStatusRunning},
                                 Moment{kWork * 0.9, kStatusRunning}, Moment{kWork, kStatusDone},
                                 Moment{kWork * 50, kStatusDone}}) {
      now_ = kStart + moment.elapsed;
      const Json record = Read(kind, id);
      EXPECT_EQ(record.at("id"), id);
      EXPECT_EQ(record.at("status"), moment.status) << "at " << moment.elapsed << " s";
      const Json& result = record.at(kind.result_key);
      const bool has_result = !result.is_null() && result != "";
      EXPECT_EQ(has_result, moment.status == kStatusDone) << "at " << moment.elapsed << " s";
      if (kind.progress != nullptr) {
        const int progress = record.at(kind.progress).get<int>();
        EXPECT_GE(progress, last_progress);
        EXPECT_EQ(progress == 100, moment.status == kStatusDone);
        EXPECT_EQ(progress == 0, moment.status == kStatusQueued);
        last_progress = progress;
      }
    }
  }
}

TEST_F(SandboxTest, FinishedAudioTaskHasConsistentSlicesAndSubtitles) {
  const std::string id = CreateId(kKinds[0]);
  now_ = kStart + kWork;
  const Json state = Read(kKinds[0], id);
  const Json& subtitles = state.at("subtitles");
  ASSERT_EQ(subtitles.size(), 2u);  // two sentences, one of them Chinese
  ASSERT_EQ(state.at("slice").size(), subtitles.size());
  EXPECT_EQ(subtitles[0].at("subtitle"), "Good morning.");
  EXPECT_EQ(subtitles[1].at("subtitle"), "早上好！");
  double at = 0;
  for (size_t i = 0; i < subtitles.size(); ++i) {
    EXPECT_DOUBLE_EQ(subtitles[i].at("start_time").get<double>(), at);
    at = subtitles[i].at("end_time").get<double>();
    EXPECT_NEAR(at - subtitles[i].at("start_time").get<double>(),
                state.at("slice")[i].at("duration").get<double>(), 1e-9);
  }
  EXPECT_NEAR(state.at("full").at("duration").get<double>(), at, 1e-9);
}

TEST_F(SandboxTest, ListsPageNewestFirst) {
  for (const WorkKind& kind : kKinds) {
    if (kind.list_path == nullptr) continue;
    SCOPED_TRACE(kind.name);
    std::vector<std::string> created;
    for (int i = 0; i < 5; ++i) created.push_back(CreateId(kind));
    struct Page {
      Json params;
      std::vector<std::string> ids;
      Json page_info;
    };
    const Page pages[] = {
        {{{"page", 1}, {"page_size", 2}},
         {created[4], created[3]},
         {{"page", 1}, {"size", 2}, {"total_count", 5}, {"total_page", 3}}},
        {{{"page", 3}, {"page_size", 2}},
         {created[0]},
         {{"page", 3}, {"size", 2}, {"total_count", 5}, {"total_page", 3}}},
        {{{"page", 4}, {"page_size", 2}},
         {},
         {{"page", 4}, {"size", 2}, {"total_count", 5}, {"total_page", 3}}},
        {Json::object(),
         {created[4], created[3], created[2], created[1], created[0]},
         {{"page", 1}, {"size", 10}, {"total_count", 5}, {"total_page", 1}}},
    };
    for (const Page& page : pages) {
      const Json data = Api("POST", kind.list_path, page.params);
      std::vector<std::string> ids;
      for (const Json& item : data.at("list")) ids.push_back(item.at("id").get<std::string>());
      EXPECT_EQ(ids, page.ids) << page.params.dump();
      EXPECT_EQ(data.at("page_info"), page.page_info);
    }
    for (const std::string& id : created) Api("POST", kind.delete_path, {{"id", id}});
  }
}

TEST_F(SandboxTest, PublicPersonsPageThroughTheQuery) {
  const Json all = Api("GET", "/open/v1/list_common_dp");
  ASSERT_GE(all.at("list").size(), 2u);
  const Json second = Api("GET", "/open/v1/list_common_dp", {{"page", "2"}, {"page_size", "1"}});
  ASSERT_EQ(second.at("list").size(), 1u);
  EXPECT_EQ(second.at("list")[0], all.at("list")[1]);
  EXPECT_EQ(second.at("page_info").at("total_count"), all.at("list").size());
}

TEST_F(SandboxTest, DeletesRemove) {
  for (const WorkKind& kind : kKinds) {
    if (kind.delete_path == nullptr) continue;
    SCOPED_TRACE(kind.name);
    const std::string kept = CreateId(kind);
    const std::string gone = CreateId(kind);
    EXPECT_EQ(Api("POST", kind.delete_path, {{"id", gone}}), gone);
    for (const auto& [method, path] :
         {std::pair<std::string, std::string>{kind.read_method, kind.read_path},
          {"POST", kind.delete_path}}) {
      const Outcome again = Call(method, path, {{"id", gone}}, Token());
      ASSERT_TRUE(again.fault) << path;
      EXPECT_EQ(again.fault->code, kCodeNotFound);
      EXPECT_NE(again.fault->msg.find(gone), std::string::npos);
    }
    const Json list = Api("POST", kind.list_path);
    ASSERT_EQ(list.at("list").size(), 1u);
    EXPECT_EQ(list.at("list")[0].at("id"), kept);
    EXPECT_EQ(list.at("page_info").at("total_count"), 1);
  }
}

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

TEST_F(SandboxTest, AccountLimitsAndUsageAreKept) {
  const WorkKind& persons = kKinds[2];
  std::vector<std::string> ids;
  for (int i = 0; i < kPersonLimit; ++i) ids.push_back(CreateId(persons));
  const Outcome over = Call("POST", persons.create_path, *persons.create_body, Token());
  ASSERT_TRUE(over.fault);
  EXPECT_EQ(over.fault->code, kCodeLimit);
  EXPECT_EQ(Api("GET", "/open/v1/user_info").at("custom_person_nums"), kPersonLimit);
  Api("POST", persons.delete_path, {{"id", ids[0]}});
  EXPECT_FALSE(CreateId(persons).empty());

  const std::string video = CreateId(kKinds[3]);
  now_ = kStart + kWork;
  const int duration = Read(kKinds[3], video).at("duration").get<int>();
  EXPECT_GT(duration, 0);
  EXPECT_EQ(Api("GET", "/open/v1/user_info").at("video_create_seconds"), duration);
}

TEST_F(SandboxTest, StorageIsBoundedInBytesAndDeletingFreesRoom) {
  const WorkKind& voices = kKinds[1];
  Json body = *voices.create_body;
  body["name"] = std::string(kMaxNameBytes, 'n');
  std::vector<std::string> ids;
  std::optional<Fault> refusal;
  for (int64_t i = 0; i < 10000 && !refusal; ++i) {
    Outcome created = Call("POST", voices.create_path, body, Token());
    if (created.fault) {
      refusal = std::move(created.fault);
    } else {
      ids.push_back(created.data.get<std::string>());
    }
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, kCodeStorageFull) << refusal->msg;
  EXPECT_NE(refusal->msg.find("storage is full"), std::string::npos) << refusal->msg;
  EXPECT_EQ(HttpStatusFor(kCodeStorageFull), 403);
  ASSERT_FALSE(ids.empty());

  // Full means near the bound: one more voice would have passed it.
  const size_t token_room = kMaxTokens * kTokenEntryBytes;
  const size_t entity_bytes = sandbox_.stored_bytes() - kTokenEntryBytes;  // one token issued
  const size_t per_voice = entity_bytes / ids.size();
  EXPECT_GT(per_voice, kMaxNameBytes);
  EXPECT_LE(entity_bytes, kStoredBytes - token_room);
  EXPECT_GT(entity_bytes + per_voice + 8, kStoredBytes - token_room);

  // Tokens are still issued, and with as many as are kept the bound holds.
  for (size_t i = 1; i < kMaxTokens; ++i) {
    ASSERT_FALSE(IssueToken({{"app_id", "sandbox-app"}, {"secret_key", "sandbox-secret"}}).fault);
  }
  EXPECT_LE(sandbox_.stored_bytes(), kStoredBytes);
  // A token serialised takes no more than the room counted for it.
  const Outcome token = IssueToken({{"app_id", "sandbox-app"}, {"secret_key", "sandbox-secret"}});
  ASSERT_FALSE(token.fault);
  EXPECT_LE(json::Write(token.data).size(), kTokenEntryBytes);

  // Deleting frees room; the next id may be one digit longer, so the voice
  // made again has a name one byte shorter.
  const size_t full = sandbox_.stored_bytes();
  const std::string fresh_token = token.data.at("access_token").get<std::string>();
  ASSERT_FALSE(Call("POST", voices.delete_path, {{"id", ids.back()}}, fresh_token).fault);
  EXPECT_LT(sandbox_.stored_bytes(), full);
  body["name"] = std::string(kMaxNameBytes - 1, 'n');
  const Outcome again = Call("POST", voices.create_path, body, fresh_token);
  EXPECT_FALSE(again.fault) << again.fault.value_or(Fault{}).msg;
  const Outcome over = Call("POST", voices.create_path, body, fresh_token);
  ASSERT_TRUE(over.fault);
  EXPECT_EQ(over.fault->code, kCodeStorageFull);
}

TEST_F(SandboxTest, LongestRepliesStayWithinTheServersReplyLimit) {
  // Free texts past their bounds are refused.
  struct TooLong {
    const WorkKind* kind;
    const char* pointer;
    size_t bytes;
    const char* label;
  };
  const TooLong too_long[] = {
      {&kKinds[0], "/text/text", kMaxTextBytes + 1, "text.text"},
      {&kKinds[1], "/name", kMaxNameBytes + 1, "name"},
      {&kKinds[1], "/model_type", kMaxNameBytes + 1, "model_type"},
      {&kKinds[2], "/name", kMaxNameBytes + 1, "name"},
  };
  for (const TooLong& c : too_long) {
    SCOPED_TRACE(std::string(c.kind->name) + " " + c.pointer);
    Json body = *c.kind->create_body;
    body[Json::json_pointer(c.pointer)] = std::string(c.bytes, 'x');
    const Outcome refused = Call("POST", c.kind->create_path, body, Token());
    ASSERT_TRUE(refused.fault);
    EXPECT_EQ(refused.fault->code, kCodeInvalidParameter);
    EXPECT_NE(refused.fault->msg.find(c.label), std::string::npos) << refused.fault->msg;
    body[Json::json_pointer(c.pointer)] = std::string(c.bytes - 1, 'x');
    EXPECT_FALSE(Call("POST", c.kind->create_path, body, Token()).fault);
  }

  // A full page of the largest voices, every byte of their texts escaped to six.
  const WorkKind& voices = kKinds[1];
  Json body = *voices.create_body;
  body["name"] = std::string(kMaxNameBytes, '\x01');
  body["model_type"] = std::string(kMaxNameBytes, '\x02');
  for (int64_t i = 0; i < kMaxPageSize; ++i) CreateId(voices);
  for (int64_t i = 0; i < kMaxPageSize; ++i) {
    ASSERT_FALSE(Call("POST", voices.create_path, body, Token()).fault);
  }
  const Outcome page =
      Call("POST", voices.list_path, {{"page", 1}, {"page_size", kMaxPageSize}}, Token());
  ASSERT_FALSE(page.fault);
  ASSERT_EQ(page.data.at("list").size(), static_cast<size_t>(kMaxPageSize));
  const size_t page_bytes = EnvelopeText(page, "trace").size();
  EXPECT_GT(page_bytes, static_cast<size_t>(kMaxPageSize) * kMaxNameBytes * 12);
  EXPECT_LT(page_bytes, kServerReplyLimitBytes);

  // Finished audio tasks with the most sentences a text of the largest size holds.
  for (const std::string& piece : {std::string("."), std::string("\x01."), std::string("。")}) {
    SCOPED_TRACE(piece);
    std::string text;
    while (text.size() + piece.size() <= kMaxTextBytes) text += piece;
    Json task = kCreateAudioTask;
    task["text"]["text"] = text;
    const Json created = Api("POST", "/open/v1/create_audio_task", task);
    now_ += kWork;
    const Outcome state =
        Call("POST", "/open/v1/audio_task_state", {{"task_id", created.at("task_id")}}, Token());
    ASSERT_FALSE(state.fault);
    EXPECT_EQ(state.data.at("subtitles").size(), kMaxTextBytes / piece.size());
    EXPECT_LT(EnvelopeText(state, "trace").size(), kServerReplyLimitBytes);
  }
}

// The HTTP front on a free loopback port, serving in a thread of its own.
class RunningFront {
 public:
  explicit RunningFront(FrontOptions front) : front_(&sandbox_, WithoutLog(front)) {
    const auto bound = front_.Bind("127.0.0.1", 0, &port_);
    EXPECT_TRUE(bound) << bound.error();
    thread_ = std::thread([this] { front_.Serve(); });
  }
  ~RunningFront() {
    front_.Stop();
    thread_.join();
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_decompress(false);
    return client;
  }

  std::string Token() const {
    auto reply = Client().Post("/open/v1/access_token",
                               R"({"app_id":"sandbox-app","secret_key":"sandbox-secret"})",
                               "application/json");
    Json envelope;
    if (!reply || orvane::testing::ParseInto(reply->body, &envelope)) return "";
    const Json& data = envelope["data"];
    return data.is_object() ? data.value("access_token", "") : "";
  }

 private:
  static FrontOptions WithoutLog(FrontOptions front) {
    front.log_requests = false;
    return front;
  }
  Sandbox sandbox_{SandboxOptions{}};
  HttpFront front_;
  int port_ = 0;
  std::thread thread_;
};

std::optional<std::string> BrotliDecode(const std::string& data) {
  std::string out(64 * 1024, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

TEST(SandboxHttpTest, BrotliWhenTheClientAcceptsItOrWhenForced) {
  struct Case {
    bool always;
    const char* accept;  // null: no Accept-Encoding header
    bool brotli;
  };
  const Case cases[] = {
      {false, nullptr, false},   {false, "gzip, deflate", false}, {false, "gzip, br", true},
      {false, "BR;q=0.5", true}, {false, "br;q=0", false},        {false, "brotli", false},
      {true, nullptr, true},     {true, "identity", true},
  };
  for (const bool always : {false, true}) {
    FrontOptions options;
    options.always_brotli = always;
    RunningFront front(options);
    for (const Case& c : cases) {
      if (c.always != always) continue;
      SCOPED_TRACE(std::string(c.accept ? c.accept : "(none)") + (always ? " forced" : ""));
      httplib::Headers headers;
      if (c.accept != nullptr) headers.emplace("Accept-Encoding", c.accept);
      auto reply = front.Client().Post("/open/v1/access_token", headers,
                                       R"({"app_id":"sandbox-app","secret_key":"sandbox-secret"})",
                                       "application/json");
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->get_header_value("Content-Encoding"), c.brotli ? "br" : "");
      std::string body = reply->body;
      if (c.brotli) {
        std::optional<std::string> decoded = BrotliDecode(body);
        ASSERT_TRUE(decoded);
        body = *decoded;
      }
      Json envelope;
      ASSERT_EQ(orvane::testing::ParseInto(body, &envelope), std::nullopt) << body;
      EXPECT_EQ(envelope.at("code"), 0);
      EXPECT_FALSE(envelope.at("data").at("access_token").get<std::string>().empty());
    }
  }

  // Every third reply encoded, whatever the client accepts: a mix of both.
  FrontOptions mixed;
  mixed.brotli_every = 3;
  RunningFront front(mixed);
  std::string encodings;
  for (int i = 0; i < 6; ++i) {
    auto reply = front.Client().Get("/open/v1/user_info");
    ASSERT_TRUE(reply);
    encodings += reply->get_header_value("Content-Encoding") == "br" ? 'B' : '-';
    if (encodings.back() == 'B') {
      EXPECT_TRUE(BrotliDecode(reply->body));
    }
  }
  EXPECT_EQ(encodings, "B--B--");
}

TEST(SandboxHttpTest, TokenHeaderIsMatchedInAnyLetterCase) {
  RunningFront front({});
  const std::string token = front.Token();
  ASSERT_FALSE(token.empty());
  struct Case {
    const char* header;
    std::string value;
    int status;
    int code;
  };
  const Case cases[] = {
      {"Access_token", token, 200, kCodeOk},
      {"ACCESS_TOKEN", token, 200, kCodeOk},
      {"access_token", "forged", 401, kCodeBadToken},
      {"Authorization", token, 401, kCodeBadToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    auto reply = front.Client().Get("/open/v1/user_info?", {{c.header, c.value}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    Json envelope;
    ASSERT_EQ(orvane::testing::ParseInto(reply->body, &envelope), std::nullopt);
    EXPECT_EQ(envelope.at("code"), c.code);
    EXPECT_FALSE(envelope.at("trace_id").get<std::string>().empty());
  }
}

TEST(SandboxHttpTest, HostileRequestsGetEnvelopesAndServingGoesOn) {
  FrontOptions options;
  options.max_body_bytes = 1024;
  RunningFront front(options);
  const std::string token = front.Token();
  struct Case {
    const char* name;
    std::function<httplib::Result(httplib::Client&)> send;
    int status;
    int code;
  };
  const Case cases[] = {
      {"over-long path",
       [](httplib::Client& c) { return c.Get("/open/v1/" + std::string(4000, 'a')); }, 400,
       kCodeMalformed},
      {"body over the limit",
       [&](httplib::Client& c) {
         return c.Post("/open/v1/create_video", {{"access_token", token}},
                       "{\"bg_color\":\"" + std::string(4096, 'x') + "\"}", "application/json");
       },
       413, kCodeMalformed},
      {"truncated JSON",
       [&](httplib::Client& c) {
         return c.Post("/open/v1/create_video", {{"access_token", token}}, "{\"person\":{",
                       "application/json");
       },
       400, kCodeMalformed},
      {"unknown method on a known path",
       [&](httplib::Client& c) {
         return c.Delete("/open/v1/video?id=1", {{"access_token", token}});
       },
       405, kCodeMethodNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Client client = front.Client();
    auto reply = c.send(client);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    Json envelope;
    ASSERT_EQ(orvane::testing::ParseInto(reply->body, &envelope), std::nullopt) << reply->body;
    EXPECT_EQ(envelope.at("code"), c.code);
    EXPECT_FALSE(envelope.at("msg").get<std::string>().empty());
  }
  EXPECT_FALSE(front.Token().empty());
}

TEST(SandboxHttpTest, KeptAliveConnectionAnswersWithoutDelay) {
  RunningFront front({});
  const std::string token = front.Token();
  httplib::Client client = front.Client();
  client.set_keep_alive(true);
  constexpr int kCalls = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    auto reply = client.Get("/open/v1/user_info", {{"access_token", token}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  // A reply held back until the client's delayed acknowledgement costs about
  // 40 ms; without that a call on loopback takes well under a millisecond.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kCalls * 10));
}

TEST(SandboxHttpTest, ConcurrentCreatesGetDistinctIds) {
  RunningFront front({});
  const std::string token = front.Token();
  constexpr int kThreads = 6;
  constexpr int kEach = 10;
  std::mutex mu;
  std::set<std::string> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      httplib::Client client = front.Client();
      for (int i = 0; i < kEach; ++i) {
        auto reply = client.Post("/open/v1/create_customised_audio", {{"access_token", token}},
                                 json::Write(kCreateVoice), "application/json");
        Json envelope;
        if (!reply || orvane::testing::ParseInto(reply->body, &envelope) ||
            !envelope["data"].is_string())
          continue;
        std::lock_guard<std::mutex> lock(mu);
        ids.insert(envelope["data"].get<std::string>());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  auto list = front.Client().Post("/open/v1/list_customised_audio", {{"access_token", token}}, "{}",
                                  "application/json");
  ASSERT_TRUE(list);
  Json envelope;
  ASSERT_EQ(orvane::testing::ParseInto(list->body, &envelope), std::nullopt);
  EXPECT_EQ(envelope["data"]["page_info"]["total_count"], kThreads * kEach);
}

TEST(SandboxOptionsTest, FlagsOverTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool ok;
    int port;
    std::string app_id;
    bool brotli;
  };
  const Case cases[] = {
      {{}, {}, true, 8012, "sandbox-app", false},
      {{},
       {{"ORVANE_MOCK_PORT", "9000"}, {"ORVANE_MOCK_BROTLI", "1"}},
       true,
       9000,
       "sandbox-app",
       true},
      {{"--port", "9100", "--app-id=demo"},
       {{"ORVANE_MOCK_PORT", "9000"}, {"ORVANE_MOCK_APP_ID", "env-app"}},
       true,
       9100,
       "demo",
       false},
      {{"--port=0", "--brotli"}, {}, true, 0, "sandbox-app", true},
      {{"--port", "70000"}, {}, false, 0, "", false},
      {{"--port", "80x"}, {}, false, 0, "", false},
      {{"--port"}, {}, false, 0, "", false},
      {{"--app-id", ""}, {}, false, 0, "", false},
      {{"--work-seconds", "-1"}, {}, false, 0, "", false},
      {{"--listen-everywhere"}, {}, false, 0, "", false},
      {{}, {{"ORVANE_MOCK_BROTLI", "maybe"}}, false, 0, "", false},
  };
  for (const Case& c : cases) {
    MockOptions options;
    const auto parsed = ParseOptions(
        c.args,
        [&](const char* name) -> const char* {
          const auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        &options);
    SCOPED_TRACE(c.args.empty() ? std::string("(no args)") : c.args[0]);
    ASSERT_EQ(static_cast<bool>(parsed), c.ok) << (parsed ? "" : parsed.error());
    if (!c.ok) continue;
    EXPECT_EQ(options.host, "127.0.0.1");
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.sandbox.app_id, c.app_id);
    EXPECT_EQ(options.front.always_brotli, c.brotli);
    EXPECT_EQ(options.sandbox.file_base, "http://127.0.0.1:" + std::to_string(c.port) + "/files/");
  }

  struct Every {
    std::vector<std::string> args;
    bool ok;
    unsigned every;
  };
  const Every every_cases[] = {
      {{}, true, 0},
      {{"--brotli-every", "3"}, true, 3},
      {{"--brotli-every=0"}, true, 0},
      {{"--brotli-every", "two"}, false, 0},
      {{"--brotli-every", "-1"}, false, 0},
      {{"--brotli-every"}, false, 0},
  };
  for (const Every& c : every_cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(no args)") : c.args.back());
    MockOptions options;
    const auto parsed = ParseOptions(
        c.args, [](const char*) { return nullptr; }, &options);
    ASSERT_EQ(static_cast<bool>(parsed), c.ok) << (parsed ? "" : parsed.error());
    if (c.ok) {
      EXPECT_EQ(options.front.brotli_every, c.every);
    }
  }
}

// The executable as a child process, its standard error on a pipe; killed
// if it still runs when the test ends.
ChildProcess MockProcess(const std::vector<std::string>& args) {
  ChildOptions options;
  options.args = args;
  options.stop_signal = SIGKILL;
  return ChildProcess(ORVANE_MOCK_BINARY, options);
}

TEST(SandboxBinaryTest, ServesOnLoopbackAndStopsCleanlyOnSignals) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    ChildProcess mock =
        MockProcess({"--port", "0", "--quiet", "--app-id", "cli-app", "--app-secret", "cli-key"});
    const std::optional<std::string> rest = mock.WaitForStderr("listening on http://127.0.0.1:");
    ASSERT_TRUE(rest);
    const int port = std::atoi(rest->c_str());
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    auto reply = client.Post("/open/v1/access_token",
                             R"({"app_id":"cli-app","secret_key":"cli-key"})", "application/json");
    ASSERT_TRUE(reply);
    Json envelope;
    ASSERT_EQ(orvane::testing::ParseInto(reply->body, &envelope), std::nullopt);
    EXPECT_EQ(envelope.at("code"), 0);

    // A second sandbox cannot take the same port and share its requests.
    ChildProcess second = MockProcess({"--port", std::to_string(port), "--quiet"});
    EXPECT_TRUE(second.WaitForStderr("cannot listen"));
    EXPECT_EQ(second.Wait(), 1);

    mock.Signal(sig);
    EXPECT_EQ(mock.Wait(), 0);
  }
}

TEST(SandboxBinaryTest, RefusesBadArgumentsWithoutListening) {
  ChildProcess mock = MockProcess({"--port", "not-a-port"});
  EXPECT_TRUE(mock.WaitForStderr("not a port number"));
  EXPECT_EQ(mock.Wait(), 2);
}

}  // namespace
}  // namespace orvane::mock
