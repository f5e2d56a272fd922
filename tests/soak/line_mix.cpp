/*
 * Generates the soak run's lines, each with the answer it should get. Next serves fixed oversized
 * positions first, then queued deletes, then a weighted random choice. Create reserves a place for
 * a new thing, Created later stores its id or gives the place back, and reads and deletes take
 * their ids from what was stored. The sequence therefore depends on when answers arrive as well as
 * on the seed. One mutex guards the changing state.
 */
#include "soak/line_mix.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "json/writer.h"

namespace soak {
namespace {

// The server's input line limit; an oversized line passes it by this much.
constexpr size_t kLineLimitBytes = size_t{16} << 20;
constexpr size_t kOversizeBytes = 4096;
// Things of one kind that exist (or are being created) at most at a time.
constexpr int kLiveVoices = 24;
constexpr int kLiveVideos = 8;
constexpr int kLivePersons = 4;  // the sandbox account allows 10
// Only the newest ids are kept for state queries; a 17th pushes out the first.
constexpr size_t kAudioTasksRemembered = 16;
// Things of one kind created at most in a run: audio tasks cannot be deleted
// and videos use up the account's video seconds (10,000 and 36,000 allowed).
constexpr int64_t kMaxAudioTasks = 5000;
constexpr int64_t kMaxVideos = 20000;

// What the lines do with a thing of one kind.
struct KindInfo {
  const char* create_tool;
  const char* read_tool;
  const char* read_key;
  const char* delete_tool;  // null: cannot be deleted
  // Not consulted when delete_tool is null, so the audio task's 0 does not block creation.
  int live_limit;
};

// Indexed by Kind, so the rows must follow the order of the enum: voice, video, person, audio
// task.
const KindInfo kKindInfo[kKinds] = {
    {"create_customised_audio", "get_customised_audio", "id", "delete_customised_audio",
     kLiveVoices},
    {"create_video", "video", "id", "delete_video", kLiveVideos},
    {"create_customised_person", "customised_person", "id", "delete_customised_person",
     kLivePersons},
    {"create_audio_task", "get_audio_task_state", "task_id", nullptr, 0},
};

// Also in Kind order; each text goes into the request as it stands and must be valid JSON.
const char* const kCreateArguments[kKinds] = {
    R"({"name":"soak voice","url":"https://example.test/voice.wav"})",
    R"({"person":{"id":"dp-anna","x":0,"y":0,"width":1080,"height":1920},)"
    R"("audio":{"type":"tts","volume":100,"tts":{"text":["Soak."],"speed":1,)"
    R"("audio_man":"voice-anna"}},"screen_width":1080,"screen_height":1920})",
    R"({"name":"soak person","material_video":"https://example.test/person.mp4"})",
    R"({"audio_man":"voice-anna","speed":1,"text":{"text":"Soak run. 早上好！"}})",
};

}  // namespace

// Spreads the oversized lines evenly, away from both ends. With 1000 lines and 3 oversized ones
// they fall at 250, 500 and 750.
Plan::Plan(const Settings& settings) : settings_(settings), rng_(settings.seed) {
  for (int j = 1; j <= settings.oversized; ++j) {
    oversized_at_.push_back(settings.lines * j / (settings.oversized + 1));
  }
}

// The lock is held for the whole call. The helpers and the queued functions run under it and must
// not lock mu_ again, as std::mutex is not recursive.
Line Plan::Next(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(oversized_at_.begin(), oversized_at_.end(), n) != oversized_at_.end()) {
    ++tally_.oversized;
    return Oversized(n);
  }
  // A queued delete takes the next line that is not oversized. The function is popped only after
  // it has run, since popping destroys it.
  if (!follow_ups_.empty()) {
    Line line = follow_ups_.front()(n);
    follow_ups_.pop_front();
    return line;
  }
  // Out of 100: 18 creates, 16 reads followed by a delete, 16 listings, 10 plain requests, 15 Open
  // API errors and 25 protocol errors.
  const int pick = static_cast<int>(rng_() % 100);
  if (pick < 18) return Create(n);
  if (pick < 34) return ReadThenDelete(n);
  if (pick < 50) return Listing(n);
  if (pick < 60) return Plain(n);
  if (pick < 75) return OpenApiError(n);
  return ProtocolError(n);
}

void Plan::Created(Kind kind, const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (id.empty()) {
    // Create counted this thing when it made the line; a failed create frees the place again.
    --live_[kind];
    return;
  }
  ++tally_.created;
  if (kind == kAudioTask) {
    audio_tasks_.push_back(id);
    if (audio_tasks_.size() > kAudioTasksRemembered) audio_tasks_.pop_front();
    return;
  }
  // From here ReadThenDelete can pick the id. live_ stays as it is, because the place was already
  // counted.
  ready_[kind].push_back(id);
}

Tally Plan::tally() {
  std::lock_guard<std::mutex> lock(mu_);
  return tally_;
}

bool Plan::NearOversized(int64_t line) const {
  return std::any_of(oversized_at_.begin(), oversized_at_.end(), [&](int64_t at) {
    return line <= at && at - line <= static_cast<int64_t>(settings_.window);
  });
}

// The method and params are inserted without escaping, so params must already be JSON text.
// nullptr omits the key.
std::string Plan::Request(const Json& id, const std::string& method, const char* params) {
  std::string line =
      R"({"jsonrpc":"2.0","id":)" + orvane::json::Write(id) + R"(,"method":")" + method + '"';
  if (params != nullptr) line += std::string(R"(,"params":)") + params;
  return line + "}";
}

// Empty arguments are sent as {}, so the key is always present.
std::string Plan::ToolCall(int64_t n, const std::string& tool, const std::string& arguments) {
  const std::string params =
      R"({"name":")" + tool + R"(","arguments":)" + (arguments.empty() ? "{}" : arguments) + "}";
  return Request(n, "tools/call", params.c_str());
}

// n is the line's index and id the JSON-RPC id the answer must carry. They differ for string ids,
// large ids and lines whose answer has a null id.
Line Plan::Answered(std::string text, int64_t n, Json id, int error_code, const char* what,
                    Kind creates) {
  return Line{std::move(text), Expected{n, std::move(id), error_code, creates, what}};
}

Line Plan::Oversized(int64_t n) {
  std::string text =
      R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"method":"ping","params":{"pad":")";
  text.append(kLineLimitBytes + kOversizeBytes, 'x');
  text += "\"}}";
  // The line does contain an id, but the expected answer has null, as for a line that cannot be
  // parsed.
  return Answered(std::move(text), n, nullptr, -32700, "an oversized line");
}

Line Plan::Create(int64_t n) {
  // Voices fill three of the six places, so half of the draws; the other kinds get a sixth each.
  static constexpr Kind kChoices[] = {kVoice, kVoice, kVoice, kVideo, kPerson, kAudioTask};
  const Kind kind = kChoices[rng_() % std::size(kChoices)];
  // live_ includes creates still waiting for an answer, so a burst of them cannot pass the limit.
  // A listing takes the line's place.
  if (kKindInfo[kind].delete_tool != nullptr && live_[kind] >= kKindInfo[kind].live_limit) {
    return Listing(n);
  }
  if ((kind == kAudioTask && made_[kind] >= kMaxAudioTasks) ||
      (kind == kVideo && made_[kind] >= kMaxVideos)) {
    return Listing(n);
  }
  ++live_[kind];
  // Not lowered when a create fails: the limit for a run counts requests, not successes.
  ++made_[kind];
  return Answered(ToolCall(n, kKindInfo[kind].create_tool, kCreateArguments[kind]), n, n, 0,
                  "a create", kind);
}

Line Plan::ReadThenDelete(int64_t n) {
  std::vector<Kind> kinds;
  // Audio tasks are left out because they have no delete tool.
  for (const Kind kind : {kVoice, kVideo, kPerson}) {
    if (!ready_[kind].empty()) kinds.push_back(kind);
  }
  if (kinds.empty()) return Listing(n);
  const Kind kind = kinds[rng_() % kinds.size()];
  const std::string id = ready_[kind].front();
  // The id leaves the queue at once, so no later line can read or delete it a second time.
  ready_[kind].pop_front();
  const KindInfo& info = kKindInfo[kind];
  // Runs in a later Next call, so kind and id are captured by value. The place is freed when the
  // delete line is made, not when it is answered.
  follow_ups_.push_back([this, kind, id](int64_t m) {
    --live_[kind];
    ++tally_.deleted;
    return Answered(ToolCall(m, kKindInfo[kind].delete_tool, orvane::json::Write(Json{{"id", id}})),
                    m, m, 0, "a delete");
  });
  return Answered(ToolCall(n, info.read_tool, orvane::json::Write(Json{{info.read_key, id}})), n, n,
                  0, "a read");
}

Line Plan::Listing(int64_t n) {
  static constexpr const char* kLists[][2] = {
      {"list_customised_audio", R"({"page":1,"page_size":20})"},
      {"list_customised_person", "{}"},
      {"video_list", R"({"page":1,"page_size":10})"},
      {"list_common_dp", "{}"},
      {"font_List", ""},
      {"get_user_info", ""},
  };
  // One choice more than the table has rows: 0 to 5 pick a listing, 6 asks for an audio task's
  // state, or falls back to a plain request when no task is known.
  const size_t pick = rng_() % (std::size(kLists) + 1);
  if (pick == std::size(kLists)) {
    if (audio_tasks_.empty()) return Plain(n);
    const std::string& id = audio_tasks_[rng_() % audio_tasks_.size()];
    return Answered(ToolCall(n, "get_audio_task_state", orvane::json::Write(Json{{"task_id", id}})),
                    n, n, 0, "an audio task state");
  }
  return Answered(ToolCall(n, kLists[pick][0], kLists[pick][1]), n, n, 0, "a listing");
}

Line Plan::Plain(int64_t n) {
  switch (rng_() % 4) {
    case 0:
      return Answered(Request(n, "tools/list", "{}"), n, n, 0, "tools/list");
    case 1: {
      // A string id and an integer id past 2^53 come back as sent.
      const Json id = "soak-" + std::to_string(n);
      return Answered(Request(id, "ping", nullptr), n, id, 0, "a ping with a string id");
    }
    case 2: {
      // Starts at 2^53 + 1, beyond which a double cannot hold every integer, so an id that passed
      // through one could come back changed.
      const Json id = uint64_t{9007199254740993} + static_cast<uint64_t>(n);
      return Answered(Request(id, "ping", nullptr), n, id, 0, "a ping with a large id");
    }
    default:
      return Answered(Request(n, "ping", nullptr), n, n, 0, "a ping");
  }
}

// All six expect -32603 under the line's own id. The missing ids contain n, so they differ from
// line to line.
Line Plan::OpenApiError(int64_t n) {
  const std::string missing = "soak-missing-" + std::to_string(n);
  switch (rng_() % 6) {
    case 0:
      return Answered(
          ToolCall(n, "get_customised_audio", orvane::json::Write(Json{{"id", missing}})), n, n,
          -32603, "a read of a missing voice");
    case 1:
      return Answered(ToolCall(n, "video", orvane::json::Write(Json{{"id", missing}})), n, n,
                      -32603, "a read of a missing video");
    case 2:
      return Answered(
          ToolCall(n, "delete_customised_person", orvane::json::Write(Json{{"id", missing}})), n, n,
          -32603, "a delete of a missing person");
    case 3:
      return Answered(
          ToolCall(n, "get_audio_task_state", orvane::json::Write(Json{{"task_id", missing}})), n,
          n, -32603, "a missing audio task");
    case 4:
      return Answered(ToolCall(n, "video_list", R"({"page_size":1000})"), n, n, -32603,
                      "a page too large");
    default:
      // The name is a number, so this create must fail. It goes out without a kind, so live_ and
      // made_ stay untouched.
      return Answered(ToolCall(n, "create_customised_audio",
                               R"({"name":5,"url":"https://example.test/voice.wav"})"),
                      n, n, -32603, "a create with a bad name");
  }
}

// Lines that are not complete JSON expect a null id and -32700; the other errors expect the line's
// id back.
Line Plan::ProtocolError(int64_t n) {
  const std::string id = std::to_string(n);
  switch (rng_() % 8) {
    case 0:
      return Answered(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call")", n, nullptr,
                      -32700, "a truncated line");
    case 1:
      return Answered("not json " + id, n, nullptr, -32700, "a line of text");
    case 2:
      return Answered(Request(n, "soak/unknown", "{}"), n, n, -32601, "an unknown method");
    case 3:
      return Answered(ToolCall(n, "soak_unknown_tool", ""), n, n, -32602, "an unknown tool");
    case 4:
      return Answered(Request(n, "tools/call", "5"), n, n, -32600, "params that are a number");
    case 5:
      return Answered(R"({"jsonrpc":"1.0","id":)" + id + R"(,"method":"ping"})", n, n, -32600,
                      "a wrong protocol version");
    case 6:
      ++tally_.notifications;
      // A notification gets no answer, so there is nothing to expect, and it is counted here
      // instead.
      return Line{R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt};
    default:
      return Answered(R"({"jsonrpc":"2.0","id":)" + id +
                          R"(,"method":"tools/call","params":{"name":[[[[]]]]}})",
                      n, n, -32600, "a tool name that is not a string");
  }
}

}  // namespace soak
