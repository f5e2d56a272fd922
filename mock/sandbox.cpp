#include "sandbox.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <utility>

#include "catalogue.h"
#include "json/writer.h"
#include "params.h"

namespace orvane::mock {
namespace {

constexpr int64_t kMaxPage = 1000000;
constexpr double kMaxCoordinate = 100000;
// Spoken time of one character at speed 1.
constexpr double kSecondsPerCharacter = 0.22;
// Expired tokens are remembered this long, so that their use is told apart
// from the use of a token that was never issued.
constexpr int64_t kExpiredTokenMemorySeconds = 86400;
// Bounds of the in-memory state, so that a runaway client cannot exhaust memory.
constexpr int64_t kMaxEntities = 10000;

// A container of entities keyed by a fresh id "<prefix>-<n>", listed newest
// first. It counts the bytes its entities take as serialised: each entity type
// has a Kept() that gives its stored fields as JSON.
template <typename T>
class Table {
 public:
  explicit Table(std::string prefix) : prefix_(std::move(prefix)) {}

  // The bytes that |item| will take once added under the next id.
  size_t CostOf(T item) const {
    item.id = NextId();
    return json::Write(Kept(item)).size();
  }

  T& Add(T item) {
    const uint64_t seq = next_++;
    item.id = prefix_ + "-" + std::to_string(seq);
    const size_t cost = json::Write(Kept(item)).size();
    seq_of_[item.id] = seq;
    bytes_ += cost;
    return by_seq_.emplace(seq, Entry{std::move(item), cost}).first->second.item;
  }

  const T* Find(const std::string& id) const {
    const auto it = seq_of_.find(id);
    return it == seq_of_.end() ? nullptr : &by_seq_.at(it->second).item;
  }

  bool Erase(const std::string& id) {
    const auto it = seq_of_.find(id);
    if (it == seq_of_.end()) return false;
    const auto entry = by_seq_.find(it->second);
    bytes_ -= entry->second.bytes;
    by_seq_.erase(entry);
    seq_of_.erase(it);
    return true;
  }

  int64_t size() const { return static_cast<int64_t>(by_seq_.size()); }
  size_t bytes() const { return bytes_; }

  // The entries of page |page| (from 1) with |size| entries a page, newest first.
  std::vector<const T*> Page(int64_t page, int64_t size) const {
    std::vector<const T*> out;
    int64_t skip = (page - 1) * size;
    for (auto it = by_seq_.rbegin(); it != by_seq_.rend(); ++it) {
      if (skip > 0) {
        --skip;
        continue;
      }
      if (static_cast<int64_t>(out.size()) == size) break;
      out.push_back(&it->second.item);
    }
    return out;
  }

 private:
  struct Entry {
    T item;
    size_t bytes;  // |item| serialised
  };

  std::string NextId() const { return prefix_ + "-" + std::to_string(next_); }

  const std::string prefix_;
  uint64_t next_ = 1;
  size_t bytes_ = 0;
  std::map<uint64_t, Entry> by_seq_;
  std::unordered_map<std::string, uint64_t> seq_of_;
};

struct AudioTask {
  std::string id;
  std::string text;
  double speed = 1;
  double created = 0;
};

struct Voice {
  std::string id;
  std::string name;
  std::string type;
  double created = 0;
};

struct Person {
  std::string id;
  std::string name;
  std::string train_type;
  double created = 0;
};

struct Video {
  std::string id;
  double created = 0;
  int duration = 0;
  bool subtitles = false;
};

// The stored fields of each entity, as the byte count of its table sees them.
Json Kept(const AudioTask& t) {
  return {{"id", t.id}, {"text", t.text}, {"speed", t.speed}, {"created", t.created}};
}
Json Kept(const Voice& v) {
  return {{"id", v.id}, {"name", v.name}, {"type", v.type}, {"created", v.created}};
}
Json Kept(const Person& p) {
  return {{"id", p.id}, {"name", p.name}, {"train_type", p.train_type}, {"created", p.created}};
}
Json Kept(const Video& v) {
  return {
      {"id", v.id}, {"created", v.created}, {"duration", v.duration}, {"subtitles", v.subtitles}};
}

// Where a piece of work stands at a moment.
struct Progress {
  int status;
  int percent;
};

Progress ProgressAt(double created, double work_seconds, double now) {
  const double done = work_seconds <= 0 ? 1 : (now - created) / work_seconds;
  if (done >= 1) return {kStatusDone, 100};
  if (done < 0.15) return {kStatusQueued, 0};
  return {kStatusRunning, std::clamp(static_cast<int>(done * 100), 1, 99)};
}

// Number of characters (code points) of UTF-8 text.
size_t CharacterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

double SpokenSeconds(std::string_view text, double speed) {
  const double seconds = static_cast<double>(CharacterCount(text)) * kSecondsPerCharacter / speed;
  return std::max(0.5, std::round(seconds * 1000) / 1000);
}

// |text| cut after each sentence mark, with surrounding blanks removed and
// empty pieces dropped.
std::vector<std::string> Sentences(std::string_view text) {
  static constexpr std::string_view kMarks[] = {".", "!", "?", ";", "\n", "。", "！", "？", "；"};
  std::vector<std::string> out;
  const auto flush = [&out](std::string_view piece) {
    const size_t first = piece.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return;
    const size_t last = piece.find_last_not_of(" \t\r\n");
    out.emplace_back(piece.substr(first, last - first + 1));
  };
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t mark_size = 0;
    for (std::string_view mark : kMarks) {
      if (text.substr(i, mark.size()) == mark) {
        mark_size = mark.size();
        break;
      }
    }
    if (mark_size == 0) {
      ++i;
      continue;
    }
    i += mark_size;
    flush(text.substr(start, i - start));
    start = i;
  }
  flush(text.substr(start));
  return out;
}

double Round3(double v) { return std::round(v * 1000) / 1000; }

Json PageInfo(int64_t page, int64_t size, int64_t total) {
  return {{"page", page},
          {"size", size},
          {"total_count", total},
          {"total_page", (total + size - 1) / size}};
}

// Reads the paging parameters "page" and "page_size" (defaults 1 and 10).
MaybeFault ReadPaging(const Json& params, int64_t* page, int64_t* size) {
  *page = 1;
  *size = 10;
  if (MaybeFault f = OptionalInteger(params, "page", 1, kMaxPage, page)) return f;
  return OptionalInteger(params, "page_size", 1, kMaxPageSize, size);
}

// An optional nested object; |*out| is null when it is absent.
MaybeFault OptionalObject(const Json& params, std::string_view key, const Json** out,
                          std::string_view label) {
  *out = nullptr;
  const auto it = params.find(key);
  if (it == params.end() || it->is_null()) return std::nullopt;
  return RequireObject(params, key, out, label);
}

// Value rules for the members of one nested object, checked as a table.
struct NumberRule {
  const char* key;
  double min;
  double max;
};
struct TypeRule {
  const char* key;
  enum { kString, kBool } type;
};

std::string MemberLabel(std::string_view prefix, const char* key) {
  return prefix.empty() ? std::string(key) : std::string(prefix) + "." + key;
}

// Checks the optional members of |object| named by the rules; |prefix| names
// the object in messages (empty for the top level).
MaybeFault CheckMembers(const Json& object, std::string_view prefix,
                        std::initializer_list<NumberRule> numbers,
                        std::initializer_list<TypeRule> others) {
  for (const NumberRule& rule : numbers) {
    double ignored = 0;
    const std::string label = MemberLabel(prefix, rule.key);
    if (MaybeFault f = OptionalNumber(object, rule.key, rule.min, rule.max, &ignored, label)) {
      return f;
    }
  }
  for (const TypeRule& rule : others) {
    const std::string label = MemberLabel(prefix, rule.key);
    std::string text;
    bool flag = false;
    MaybeFault f = rule.type == TypeRule::kString ? OptionalString(object, rule.key, &text, label)
                                                  : OptionalBool(object, rule.key, &flag, label);
    if (f) return f;
  }
  return std::nullopt;
}

// Refuses a text parameter longer than |max| bytes.
MaybeFault AtMostBytes(const std::string& value, size_t max, std::string_view label) {
  if (value.size() <= max) return std::nullopt;
  return InvalidParameter(label, "must be at most " + std::to_string(max) + " bytes long");
}

// Refuses the creation of |item| when |table| is full, or when the bytes kept
// (|kept_bytes| by the entities now) would pass |max_bytes|. The room of a
// full token table is set aside, so issuing tokens never fails for room.
template <typename T>
MaybeFault RoomIn(const Table<T>& table, const T& item, std::string_view what, size_t kept_bytes,
                  size_t max_bytes) {
  if (table.size() >= kMaxEntities) {
    return Fault{kCodeLimit, "the sandbox holds at most " + std::to_string(kMaxEntities) + " " +
                                 std::string(what) + ", delete some first"};
  }
  const size_t token_room = kMaxTokens * kTokenEntryBytes;
  const size_t room = max_bytes > token_room ? max_bytes - token_room : 0;
  const size_t cost = table.CostOf(item);
  if (cost <= room && kept_bytes <= room - cost) return std::nullopt;
  return Fault{kCodeStorageFull, "the sandbox's storage is full (at most " +
                                     std::to_string(max_bytes) + " bytes), delete some " +
                                     std::string(what) + " or other entities first"};
}

Fault NotFound(std::string_view what, std::string_view id) {
  return Fault{kCodeNotFound, std::string(what) + " not found: " + std::string(id)};
}

// Removes the entry of |table| named by the "id" parameter; answers its id.
template <typename T>
Outcome DeleteById(Table<T>& table, std::string_view what, const Json& params) {
  std::string id;
  if (MaybeFault f = RequireString(params, "id", &id)) return Refuse(std::move(*f));
  if (!table.Erase(id)) return Refuse(NotFound(what, id));
  return Ok(id);
}

// The entry of |table| named by the "id" parameter, as |record| shows it.
template <typename T, typename Fn>
Outcome GetById(const Table<T>& table, std::string_view what, const Json& params, Fn record) {
  std::string id;
  if (MaybeFault f = RequireString(params, "id", &id)) return Refuse(std::move(*f));
  const T* item = table.Find(id);
  if (item == nullptr) return Refuse(NotFound(what, id));
  return Ok(record(*item));
}

std::string RandomHex(size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  out.reserve(bytes * 2);
  while (out.size() < bytes * 2) {
    uint32_t word = device();
    for (int i = 0; i < 8 && out.size() < bytes * 2; ++i, word >>= 4) out += kDigits[word & 0xF];
  }
  return out;
}

}  // namespace

double SystemClock() {
  using std::chrono::duration;
  using std::chrono::system_clock;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

struct Sandbox::Route {
  std::string_view method;
  std::string_view path;
  bool needs_token;
  Outcome (Sandbox::*handler)(const Json& params, double now);
};

struct Sandbox::State {
  explicit State(const SandboxOptions& options)
      : fonts(FontRecords(options.file_base)),
        common_persons(CommonPersonRecords(options.file_base)) {}

  // Bytes the entities of all tables take.
  size_t EntityBytes() const {
    return audio_tasks.bytes() + voices.bytes() + persons.bytes() + videos.bytes();
  }

  std::unordered_map<std::string, int64_t> tokens;  // token -> expiry (Unix seconds)
  Table<AudioTask> audio_tasks{"audio-task"};
  Table<Voice> voices{"voice"};
  Table<Person> persons{"person"};
  Table<Video> videos{"video"};
  int64_t video_seconds_used = 0;
  const Json fonts;
  const Json common_persons;
};

const std::vector<Sandbox::Route>& Sandbox::Routes() {
  static const std::vector<Route> routes = {
      {"POST", "/open/v1/access_token", false, &Sandbox::IssueToken},
      {"GET", "/open/v1/user_info", true, &Sandbox::UserInfo},
      {"GET", "/open/v1/font_list", true, &Sandbox::FontList},
      {"POST", "/open/v1/create_audio_task", true, &Sandbox::CreateAudioTask},
      {"POST", "/open/v1/audio_task_state", true, &Sandbox::AudioTaskState},
      {"POST", "/open/v1/create_customised_audio", true, &Sandbox::CreateVoice},
      {"POST", "/open/v1/delete_customised_audio", true, &Sandbox::DeleteVoice},
      {"GET", "/open/v1/customised_audio", true, &Sandbox::GetVoice},
      {"POST", "/open/v1/list_customised_audio", true, &Sandbox::ListVoices},
      {"GET", "/open/v1/list_common_dp", true, &Sandbox::ListCommonPersons},
      {"POST", "/open/v1/create_customised_person", true, &Sandbox::CreatePerson},
      {"POST", "/open/v1/delete_customised_person", true, &Sandbox::DeletePerson},
      {"GET", "/open/v1/customised_person", true, &Sandbox::GetPerson},
      {"POST", "/open/v1/list_customised_person", true, &Sandbox::ListPersons},
      {"POST", "/open/v1/create_video", true, &Sandbox::CreateVideo},
      {"POST", "/open/v1/delete_video", true, &Sandbox::DeleteVideo},
      {"GET", "/open/v1/video", true, &Sandbox::GetVideo},
      {"POST", "/open/v1/video_list", true, &Sandbox::ListVideos},
  };
  return routes;
}

Sandbox::Sandbox(SandboxOptions options)
    : options_(std::move(options)), state_(std::make_unique<State>(options_)) {}

Sandbox::~Sandbox() = default;

size_t Sandbox::stored_bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_->EntityBytes() + state_->tokens.size() * kTokenEntryBytes;
}

Outcome Sandbox::Handle(const SandboxRequest& request) {
  const Route* route = nullptr;
  std::string_view allowed;
  for (const Route& candidate : Routes()) {
    if (candidate.path != request.path) continue;
    allowed = candidate.method;
    if (candidate.method == request.method) route = &candidate;
  }
  if (allowed.empty()) return Refuse(kCodeNotFound, "unknown endpoint: " + request.path);
  if (route == nullptr) {
    return Refuse(kCodeMethodNotAllowed, "method " + request.method + " is not allowed on " +
                                             request.path + ", use " + std::string(allowed));
  }
  const double now = options_.clock();
  if (route->needs_token) {
    std::lock_guard<std::mutex> lock(mu_);
    if (MaybeFault f = CheckToken(request.access_token, now)) return Refuse(std::move(*f));
  }
  Json params;
  if (route->method == "POST") {
    if (MaybeFault f = ParseBody(request.body, &params)) return Refuse(std::move(*f));
  } else {
    params = QueryParams(request.query);
  }
  return Dispatch(*route, params, now);
}

Outcome Sandbox::Dispatch(const Route& route, const Json& params, double now) {
  std::lock_guard<std::mutex> lock(mu_);
  return (this->*route.handler)(params, now);
}

MaybeFault Sandbox::CheckToken(const std::optional<std::string>& token, double now) const {
  if (!token || token->empty()) return Fault{kCodeBadToken, "missing access_token header"};
  const auto it = state_->tokens.find(*token);
  if (it == state_->tokens.end()) return Fault{kCodeBadToken, "invalid access_token"};
  if (now >= static_cast<double>(it->second)) {
    return Fault{kCodeBadToken, "access_token expired, request a new one"};
  }
  return std::nullopt;
}

Outcome Sandbox::IssueToken(const Json& params, double now) {
  std::string app_id;
  std::string secret;
  if (MaybeFault f = RequireString(params, "app_id", &app_id)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireString(params, "secret_key", &secret)) return Refuse(std::move(*f));
  if (app_id != options_.app_id || secret != options_.app_secret) {
    return Refuse(kCodeBadCredentials, "invalid app_id or secret_key");
  }
  const int64_t issued = static_cast<int64_t>(std::floor(now));
  auto& tokens = state_->tokens;
  std::erase_if(tokens, [issued](const auto& entry) {
    return entry.second + kExpiredTokenMemorySeconds < issued;
  });
  if (tokens.size() >= kMaxTokens) {
    tokens.erase(std::min_element(tokens.begin(), tokens.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
  }
  const std::string token = RandomHex(16);
  const int64_t expiry = issued + options_.token_lifetime_seconds;
  state_->tokens[token] = expiry;
  return Ok({{"access_token", token}, {"expire_in", expiry}});
}

Outcome Sandbox::UserInfo(const Json&, double) {
  return Ok({{"name", "Sandbox account"},
             {"id", options_.app_id},
             {"custom_person_nums", state_->persons.size()},
             {"custom_person_limit", options_.custom_person_limit},
             {"video_create_seconds", state_->video_seconds_used},
             {"video_create_limit", options_.video_seconds_limit}});
}

Outcome Sandbox::FontList(const Json&, double) { return Ok(state_->fonts); }

Outcome Sandbox::CreateAudioTask(const Json& params, double now) {
  AudioTask task;
  std::string audio_man;
  const Json* text = nullptr;
  if (MaybeFault f = RequireString(params, "audio_man", &audio_man)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireObject(params, "text", &text)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireString(*text, "text", &task.text, "text.text")) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f = AtMostBytes(task.text, kMaxTextBytes, "text.text")) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f = OptionalNumber(params, "speed", 0.5, 2, &task.speed)) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f = CheckMembers(params, "",
                                  {{"pitch", 0.1, 10},
                                   {"volume", 0, 100},
                                   {"font_size", 1, 1000},
                                   {"width", 1, 10000},
                                   {"height", 1, 10000}},
                                  {})) {
    return Refuse(std::move(*f));
  }
  task.created = now;
  if (MaybeFault f = RoomIn(state_->audio_tasks, task, "audio tasks", state_->EntityBytes(),
                            options_.max_stored_bytes)) {
    return Refuse(std::move(*f));
  }
  return Ok({{"task_id", state_->audio_tasks.Add(std::move(task)).id}});
}

Outcome Sandbox::AudioTaskState(const Json& params, double now) {
  std::string id;
  if (MaybeFault f = RequireString(params, "task_id", &id)) return Refuse(std::move(*f));
  const AudioTask* task = state_->audio_tasks.Find(id);
  if (task == nullptr) return Refuse(NotFound("audio task", id));

  const Progress progress = ProgressAt(task->created, options_.work_seconds, now);
  Json data = {{"id", task->id},
               {"type", "tts"},
               {"status", progress.status},
               {"text", Json::array({task->text})},
               {"full", nullptr},
               {"slice", Json::array()},
               {"errMsg", ""},
               {"errReason", ""},
               {"subtitles", Json::array()},
               {"focus_titles", Json::array()}};
  if (progress.status != kStatusDone) return Ok(std::move(data));

  const std::string stem = "audio/" + task->id;
  double at = 0;
  int index = 0;
  for (const std::string& sentence : Sentences(task->text)) {
    const double seconds = SpokenSeconds(sentence, task->speed);
    const std::string path = stem + "/" + std::to_string(index) + ".mp3";
    data["slice"].push_back(
        {{"url", options_.file_base + path}, {"path", path}, {"duration", seconds}});
    data["subtitles"].push_back({{"key", std::to_string(index)},
                                 {"start_time", Round3(at)},
                                 {"end_time", Round3(at + seconds)},
                                 {"subtitle", sentence},
                                 {"keywords", Json::array()}});
    at += seconds;
    ++index;
  }
  const std::string path = stem + ".mp3";
  data["full"] = {{"url", options_.file_base + path}, {"path", path}, {"duration", Round3(at)}};
  return Ok(std::move(data));
}

Outcome Sandbox::CreateVoice(const Json& params, double now) {
  Voice voice;
  std::string url;
  voice.type = "standard";
  if (MaybeFault f = RequireString(params, "name", &voice.name)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireUrl(params, "url", &url)) return Refuse(std::move(*f));
  if (MaybeFault f = OptionalString(params, "model_type", &voice.type)) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f = CheckMembers(params, "", {},
                                  {{"text", TypeRule::kString}, {"callback", TypeRule::kString}})) {
    return Refuse(std::move(*f));
  }
  if (voice.type.empty()) voice.type = "standard";
  if (MaybeFault f = AtMostBytes(voice.name, kMaxNameBytes, "name")) return Refuse(std::move(*f));
  if (MaybeFault f = AtMostBytes(voice.type, kMaxNameBytes, "model_type")) {
    return Refuse(std::move(*f));
  }
  voice.created = now;
  if (MaybeFault f = RoomIn(state_->voices, voice, "custom voices", state_->EntityBytes(),
                            options_.max_stored_bytes)) {
    return Refuse(std::move(*f));
  }
  return Ok(state_->voices.Add(std::move(voice)).id);
}

Outcome Sandbox::DeleteVoice(const Json& params, double) {
  return DeleteById(state_->voices, "custom voice", params);
}

namespace {

Json VoiceRecord(const Voice& voice, const SandboxOptions& options, double now) {
  const Progress progress = ProgressAt(voice.created, options.work_seconds, now);
  const bool done = progress.status == kStatusDone;
  return {{"id", voice.id},
          {"name", voice.name},
          {"type", voice.type},
          {"progress", progress.percent},
          {"audio_path", done ? options.file_base + "voices/" + voice.id + ".wav" : ""},
          {"err_msg", ""},
          {"status", progress.status}};
}

Json PersonRecord(const Person& person, const SandboxOptions& options, double now) {
  const Progress progress = ProgressAt(person.created, options.work_seconds, now);
  const bool done = progress.status == kStatusDone;
  const std::string stem = options.file_base + "persons/" + person.id;
  return {{"id", person.id},
          {"name", person.name},
          {"type", person.train_type},
          {"pic_url", stem + ".png"},
          {"preview_url", done ? stem + ".mp4" : ""},
          {"width", 1080},
          {"height", 1920},
          {"audio_man_id", done && person.train_type == "both" ? person.id + "-voice" : ""},
          {"status", progress.status},
          {"err_reason", ""},
          {"is_open", 1},
          {"reason", ""},
          {"progress", progress.percent},
          {"create_time", static_cast<int32_t>(person.created)}};
}

Json VideoRecord(const Video& video, const SandboxOptions& options, double now) {
  const Progress progress = ProgressAt(video.created, options.work_seconds, now);
  const bool done = progress.status == kStatusDone;
  const std::string stem = options.file_base + "videos/" + video.id;
  static constexpr const char* kMessages[] = {"", "queued", "synthesising", "success"};
  return {{"id", video.id},
          {"status", progress.status},
          {"progress", progress.percent},
          {"msg", kMessages[progress.status]},
          {"video_url", done ? stem + ".mp4" : ""},
          {"subtitle_data_url", done && video.subtitles ? stem + ".srt" : ""},
          {"create_time", static_cast<int64_t>(video.created * 1000)},
          {"preview_url", done ? stem + ".jpg" : ""},
          {"duration", video.duration},
          {"audio_urls", done ? Json::array({stem + ".mp3"}) : Json::array()}};
}

// One page of |table| as {"list", "page_info"}, each entry made by |record|.
template <typename T, typename Fn>
Outcome ListPage(const Table<T>& table, const Json& params, Fn record) {
  int64_t page = 0;
  int64_t size = 0;
  if (MaybeFault f = ReadPaging(params, &page, &size)) return Refuse(std::move(*f));
  Json list = Json::array();
  for (const T* item : table.Page(page, size)) list.push_back(record(*item));
  return Ok({{"list", std::move(list)}, {"page_info", PageInfo(page, size, table.size())}});
}

}  // namespace

Outcome Sandbox::GetVoice(const Json& params, double now) {
  return GetById(state_->voices, "custom voice", params,
                 [&](const Voice& voice) { return VoiceRecord(voice, options_, now); });
}

Outcome Sandbox::ListVoices(const Json& params, double now) {
  return ListPage(state_->voices, params,
                  [&](const Voice& voice) { return VoiceRecord(voice, options_, now); });
}

Outcome Sandbox::ListCommonPersons(const Json& params, double) {
  int64_t page = 0;
  int64_t size = 0;
  if (MaybeFault f = ReadPaging(params, &page, &size)) return Refuse(std::move(*f));
  const Json& all = state_->common_persons;
  const int64_t total = static_cast<int64_t>(all.size());
  Json list = Json::array();
  for (int64_t i = (page - 1) * size; i < total && i < page * size; ++i) list.push_back(all[i]);
  return Ok({{"list", std::move(list)}, {"page_info", PageInfo(page, size, total)}});
}

Outcome Sandbox::CreatePerson(const Json& params, double now) {
  Person person;
  std::string video;
  std::string callback;
  person.train_type = "both";
  if (MaybeFault f = RequireString(params, "name", &person.name)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireUrl(params, "material_video", &video)) return Refuse(std::move(*f));
  if (MaybeFault f = OptionalEnum(params, "train_type", {"both", "figure"}, &person.train_type)) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f = OptionalString(params, "callback", &callback)) return Refuse(std::move(*f));
  if (MaybeFault f = AtMostBytes(person.name, kMaxNameBytes, "name")) return Refuse(std::move(*f));
  if (state_->persons.size() >= options_.custom_person_limit) {
    return Refuse(kCodeLimit, "custom person limit reached: " +
                                  std::to_string(options_.custom_person_limit) + " persons");
  }
  person.created = now;
  if (MaybeFault f = RoomIn(state_->persons, person, "custom persons", state_->EntityBytes(),
                            options_.max_stored_bytes)) {
    return Refuse(std::move(*f));
  }
  return Ok(state_->persons.Add(std::move(person)).id);
}

Outcome Sandbox::DeletePerson(const Json& params, double) {
  return DeleteById(state_->persons, "custom person", params);
}

Outcome Sandbox::GetPerson(const Json& params, double now) {
  return GetById(state_->persons, "custom person", params,
                 [&](const Person& person) { return PersonRecord(person, options_, now); });
}

Outcome Sandbox::ListPersons(const Json& params, double now) {
  return ListPage(state_->persons, params,
                  [&](const Person& person) { return PersonRecord(person, options_, now); });
}

Outcome Sandbox::CreateVideo(const Json& params, double now) {
  const Json* person = nullptr;
  const Json* audio = nullptr;
  std::string person_id;
  if (MaybeFault f = RequireObject(params, "person", &person)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireString(*person, "id", &person_id, "person.id")) {
    return Refuse(std::move(*f));
  }
  int64_t backway = 1;
  if (MaybeFault f = OptionalInteger(*person, "backway", 1, 2, &backway, "person.backway")) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f = CheckMembers(*person, "person",
                                  {{"x", -kMaxCoordinate, kMaxCoordinate},
                                   {"y", -kMaxCoordinate, kMaxCoordinate},
                                   {"width", 1, kMaxCoordinate},
                                   {"height", 1, kMaxCoordinate}},
                                  {{"drive_mode", TypeRule::kString},
                                   {"figure_type", TypeRule::kString},
                                   {"is_rgba_mode", TypeRule::kBool}})) {
    return Refuse(std::move(*f));
  }

  if (MaybeFault f = RequireObject(params, "audio", &audio)) return Refuse(std::move(*f));
  std::string audio_type = "tts";
  if (MaybeFault f = OptionalEnum(*audio, "type", {"tts", "audio"}, &audio_type, "audio.type")) {
    return Refuse(std::move(*f));
  }
  if (MaybeFault f =
          CheckMembers(*audio, "audio", {{"volume", 1, 100}},
                       {{"wav_url", TypeRule::kString}, {"language", TypeRule::kString}})) {
    return Refuse(std::move(*f));
  }
  int duration = 10;
  if (audio_type == "tts") {
    const Json* tts = nullptr;
    std::vector<std::string> lines;
    std::string voice;
    double speed = 1;
    if (MaybeFault f = RequireObject(*audio, "tts", &tts, "audio.tts")) {
      return Refuse(std::move(*f));
    }
    if (MaybeFault f = RequireStringList(*tts, "text", &lines, "audio.tts.text")) {
      return Refuse(std::move(*f));
    }
    if (MaybeFault f = RequireString(*tts, "audio_man", &voice, "audio.tts.audio_man")) {
      return Refuse(std::move(*f));
    }
    if (MaybeFault f = OptionalNumber(*tts, "speed", 0.5, 2, &speed, "audio.tts.speed")) {
      return Refuse(std::move(*f));
    }
    double seconds = 0;
    for (const std::string& line : lines) seconds += SpokenSeconds(line, speed);
    duration = std::max(1, static_cast<int>(std::ceil(seconds)));
  } else {
    std::string wav_url;
    if (MaybeFault f = RequireUrl(*audio, "wav_url", &wav_url, "audio.wav_url")) {
      return Refuse(std::move(*f));
    }
  }

  const Json* bg = nullptr;
  const Json* subtitles = nullptr;
  std::string ignored;
  if (MaybeFault f = OptionalString(params, "bg_color", &ignored)) return Refuse(std::move(*f));
  if (MaybeFault f = OptionalObject(params, "bg", &bg, "bg")) return Refuse(std::move(*f));
  if (bg != nullptr) {
    if (MaybeFault f = CheckMembers(*bg, "bg",
                                    {{"x", -kMaxCoordinate, kMaxCoordinate},
                                     {"y", -kMaxCoordinate, kMaxCoordinate},
                                     {"width", 1, kMaxCoordinate},
                                     {"height", 1, kMaxCoordinate}},
                                    {{"src_url", TypeRule::kString}})) {
      return Refuse(std::move(*f));
    }
  }
  bool show_subtitles = false;
  if (MaybeFault f = OptionalObject(params, "subtitle_config", &subtitles, "subtitle_config")) {
    return Refuse(std::move(*f));
  }
  if (subtitles != nullptr) {
    if (MaybeFault f =
            CheckMembers(*subtitles, "subtitle_config",
                         {{"x", -kMaxCoordinate, kMaxCoordinate},
                          {"y", -kMaxCoordinate, kMaxCoordinate},
                          {"width", 1, kMaxCoordinate},
                          {"height", 1, kMaxCoordinate},
                          {"font_size", 1, 1000},
                          {"stroke_width", 0, 100}},
                         {{"color", TypeRule::kString}, {"stroke_color", TypeRule::kString}})) {
      return Refuse(std::move(*f));
    }
    if (MaybeFault f = OptionalBool(*subtitles, "show", &show_subtitles, "subtitle_config.show")) {
      return Refuse(std::move(*f));
    }
    std::string font_id;
    if (MaybeFault f = OptionalString(*subtitles, "font_id", &font_id, "subtitle_config.font_id")) {
      return Refuse(std::move(*f));
    }
    if (!font_id.empty() && !IsKnownFont(font_id)) {
      return Refuse(InvalidParameter("subtitle_config.font_id", "names no font of font_list"));
    }
  }
  for (const char* key : {"screen_width", "screen_height"}) {
    double ignored_size = 0;
    if (MaybeFault f = OptionalNumber(params, key, 1, 10000, &ignored_size)) {
      return Refuse(std::move(*f));
    }
  }

  if (state_->video_seconds_used + duration > options_.video_seconds_limit) {
    return Refuse(kCodeLimit,
                  "video seconds limit reached: " + std::to_string(state_->video_seconds_used) +
                      " of " + std::to_string(options_.video_seconds_limit) + " used");
  }
  Video video;
  video.created = now;
  video.duration = duration;
  video.subtitles = show_subtitles;
  if (MaybeFault f = RoomIn(state_->videos, video, "videos", state_->EntityBytes(),
                            options_.max_stored_bytes)) {
    return Refuse(std::move(*f));
  }
  state_->video_seconds_used += duration;
  return Ok(state_->videos.Add(std::move(video)).id);
}

Outcome Sandbox::DeleteVideo(const Json& params, double) {
  return DeleteById(state_->videos, "video", params);
}

Outcome Sandbox::GetVideo(const Json& params, double now) {
  return GetById(state_->videos, "video", params,
                 [&](const Video& video) { return VideoRecord(video, options_, now); });
}

Outcome Sandbox::ListVideos(const Json& params, double now) {
  return ListPage(state_->videos, params,
                  [&](const Video& video) { return VideoRecord(video, options_, now); });
}

}  // namespace orvane::mock
