// Soak run of the built server: one server process against the sandbox Open
// API, fed a long stream of mixed lines with a bounded number of answers
// outstanding. The lines are valid tool calls (creating, reading, listing and
// deleting things, so that the sandbox never fills up), protocol errors, Open
// API errors and a few lines over the input line limit; the sandbox encodes
// every other reply with Brotli.
//
// It checks that the server answers every request, in request order, with the
// expected result or error; that it is alive at the end and exits with status
// 0 when its input ends; that no log line carries the app secret; and that its
// private memory (RssAnon) stays within a band of 1 MiB from the 10,000th
// request to the last (sampled every 250 lines, not while the server may be
// reading an oversized line). Not part of the test suite: scripts/soak.sh
// runs it.
//
// Usage: orvane_soak [--lines N] [--window N] [--oversized N] [--flat-from N]
//                    [--flat-kib N] [--seed N]

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/child_process.h"
#include "support/json_text.h"
#include "support/server_process.h"
#include "support/temp_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::Json;
using orvane::testing::ChildOptions;
using orvane::testing::ChildProcess;
using orvane::testing::ProcessStatusKib;
using orvane::testing::ReadFile;
using orvane::testing::ServerProcess;
using orvane::testing::TempDir;

constexpr char kAppId[] = "sandbox-app";
constexpr char kAppSecret[] = "sandbox-secret";
constexpr int kSandboxPort = 8012;
// The server's input line limit; an oversized line passes it by this much.
constexpr size_t kLineLimitBytes = size_t{16} << 20;
constexpr size_t kOversizeBytes = 4096;
// Time allowed for any one answer.
constexpr int kAnswerTimeoutMs = 60000;
// Things of one kind that exist (or are being created) at most at a time.
constexpr int kLiveVoices = 24;
constexpr int kLiveVideos = 8;
constexpr int kLivePersons = 4;  // the sandbox account allows 10
constexpr size_t kAudioTasksRemembered = 16;
// Things of one kind created at most in a run: audio tasks cannot be deleted
// and videos use up the account's video seconds (10,000 and 36,000 allowed).
constexpr int64_t kMaxAudioTasks = 5000;
constexpr int64_t kMaxVideos = 20000;

struct Settings {
  int64_t lines = 100000;
  size_t window = 64;
  int oversized = 4;
  int64_t flat_from = 10000;
  long flat_kib = 1024;
  int64_t sample_every = 250;
  uint64_t seed = 1;
};

bool ParseArgs(int argc, char** argv, Settings* s) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    const long long v = std::strtoll(argv[++i], &end, 10);
    if (*end != '\0' || v < 0) return false;
    if (flag == "--lines" && v > 0) {
      s->lines = v;
    } else if (flag == "--window" && v > 0 && v <= 4096) {
      s->window = static_cast<size_t>(v);
    } else if (flag == "--oversized" && v <= 100) {
      s->oversized = static_cast<int>(v);
    } else if (flag == "--flat-from") {
      s->flat_from = v;
    } else if (flag == "--flat-kib") {
      s->flat_kib = static_cast<long>(v);
    } else if (flag == "--seed") {
      s->seed = static_cast<uint64_t>(v);
    } else {
      return false;
    }
  }
  return true;
}

// The sandbox executable as a child process, its log in a file; stopped with
// SIGTERM (and killed 5 seconds later if need be).
ChildOptions SandboxOptions(const std::vector<std::string>& args, const std::string& log_path) {
  ChildOptions options;
  options.args = args;
  options.stderr_path = log_path;
  options.stop_signal = SIGTERM;
  return options;
}

// Waits until the sandbox says in its log that it listens (a port taken by
// another program makes it end instead); false when it ended or the time passed.
bool WaitListening(ChildProcess& sandbox, const std::string& log_path, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline && !sandbox.WaitWithoutReading(0, false)) {
    if (ReadFile(log_path).find(" listening on ") != std::string::npos) return true;
    usleep(20000);
  }
  return false;
}

// The kinds of things the lines create; each create answer names one.
enum Kind { kNone = -1, kVoice, kVideo, kPerson, kAudioTask, kKinds };

struct KindInfo {
  const char* create_tool;
  const char* read_tool;
  const char* read_key;
  const char* delete_tool;  // null: cannot be deleted
  int live_limit;
};

const KindInfo kKindInfo[kKinds] = {
    {"create_customised_audio", "get_customised_audio", "id", "delete_customised_audio",
     kLiveVoices},
    {"create_video", "video", "id", "delete_video", kLiveVideos},
    {"create_customised_person", "customised_person", "id", "delete_customised_person",
     kLivePersons},
    {"create_audio_task", "get_audio_task_state", "task_id", nullptr, 0},
};

const char* const kCreateArguments[kKinds] = {
    R"({"name":"soak voice","url":"https://example.test/voice.wav"})",
    R"({"person":{"id":"dp-anna","x":0,"y":0,"width":1080,"height":1920},)"
    R"("audio":{"type":"tts","volume":100,"tts":{"text":["Soak."],"speed":1,)"
    R"("audio_man":"voice-anna"}},"screen_width":1080,"screen_height":1920})",
    R"({"name":"soak person","material_video":"https://example.test/person.mp4"})",
    R"({"audio_man":"voice-anna","speed":1,"text":{"text":"Soak run. 早上好！"}})",
};

// What the answer to one line must be.
struct Expected {
  int64_t line = 0;
  Json id;             // null for a line that is not one JSON value
  int error_code = 0;  // 0: a result
  Kind creates = kNone;
  const char* what = "";
};

// One line to send and its expected answer (none for a notification).
struct Line {
  std::string text;
  std::optional<Expected> expected;
};

// What the run saw, for the summary.
struct Tally {
  int64_t results = 0;
  int64_t tool_errors = 0;
  int64_t protocol_errors = 0;
  int64_t notifications = 0;
  int64_t oversized = 0;
  int64_t created = 0;
  int64_t deleted = 0;
};

// The lines of the run and the state they depend on: the things created so
// far, filled in by the answers. Thread-safe.
class Plan {
 public:
  explicit Plan(const Settings& settings) : settings_(settings), rng_(settings.seed) {
    for (int j = 1; j <= settings.oversized; ++j) {
      oversized_at_.push_back(settings.lines * j / (settings.oversized + 1));
    }
  }

  // The line with index |n|. Called by the writer only.
  Line Next(int64_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    if (std::find(oversized_at_.begin(), oversized_at_.end(), n) != oversized_at_.end()) {
      ++tally_.oversized;
      return Oversized(n);
    }
    if (!follow_ups_.empty()) {
      Line line = follow_ups_.front()(n);
      follow_ups_.pop_front();
      return line;
    }
    const int pick = static_cast<int>(rng_() % 100);
    if (pick < 18) return Create(n);
    if (pick < 34) return ReadThenDelete(n);
    if (pick < 50) return Listing(n);
    if (pick < 60) return Plain(n);
    if (pick < 75) return OpenApiError(n);
    return ProtocolError(n);
  }

  // Records the outcome of a create (|id| empty when it failed).
  void Created(Kind kind, const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    if (id.empty()) {
      --live_[kind];
      return;
    }
    ++tally_.created;
    if (kind == kAudioTask) {
      audio_tasks_.push_back(id);
      if (audio_tasks_.size() > kAudioTasksRemembered) audio_tasks_.pop_front();
      return;
    }
    ready_[kind].push_back(id);
  }

  Tally tally() {
    std::lock_guard<std::mutex> lock(mu_);
    return tally_;
  }

  // True when the server may be reading an oversized line while the answer to
  // |line| arrives: with |window| answers outstanding it reads at most that
  // many lines ahead. Its first 16 MiB are held until the line is known to be
  // too long, so memory is not sampled then.
  bool NearOversized(int64_t line) const {
    return std::any_of(oversized_at_.begin(), oversized_at_.end(), [&](int64_t at) {
      return line <= at && at - line <= static_cast<int64_t>(settings_.window);
    });
  }

 private:
  static std::string Request(const Json& id, const std::string& method, const char* params) {
    std::string line =
        R"({"jsonrpc":"2.0","id":)" + orvane::json::Write(id) + R"(,"method":")" + method + '"';
    if (params != nullptr) line += std::string(R"(,"params":)") + params;
    return line + "}";
  }

  static std::string ToolCall(int64_t n, const std::string& tool, const std::string& arguments) {
    const std::string params =
        R"({"name":")" + tool + R"(","arguments":)" + (arguments.empty() ? "{}" : arguments) + "}";
    return Request(n, "tools/call", params.c_str());
  }

  static Line Answered(std::string text, int64_t n, Json id, int error_code, const char* what,
                       Kind creates = kNone) {
    return Line{std::move(text), Expected{n, std::move(id), error_code, creates, what}};
  }

  Line Oversized(int64_t n) {
    std::string text =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"method":"ping","params":{"pad":")";
    text.append(kLineLimitBytes + kOversizeBytes, 'x');
    text += "\"}}";
    return Answered(std::move(text), n, nullptr, -32700, "an oversized line");
  }

  Line Create(int64_t n) {
    static constexpr Kind kChoices[] = {kVoice, kVoice, kVoice, kVideo, kPerson, kAudioTask};
    const Kind kind = kChoices[rng_() % std::size(kChoices)];
    if (kKindInfo[kind].delete_tool != nullptr && live_[kind] >= kKindInfo[kind].live_limit) {
      return Listing(n);
    }
    if ((kind == kAudioTask && made_[kind] >= kMaxAudioTasks) ||
        (kind == kVideo && made_[kind] >= kMaxVideos)) {
      return Listing(n);
    }
    ++live_[kind];
    ++made_[kind];
    return Answered(ToolCall(n, kKindInfo[kind].create_tool, kCreateArguments[kind]), n, n, 0,
                    "a create", kind);
  }

  // Reads a thing created before, then deletes it with the next line.
  Line ReadThenDelete(int64_t n) {
    std::vector<Kind> kinds;
    for (const Kind kind : {kVoice, kVideo, kPerson}) {
      if (!ready_[kind].empty()) kinds.push_back(kind);
    }
    if (kinds.empty()) return Listing(n);
    const Kind kind = kinds[rng_() % kinds.size()];
    const std::string id = ready_[kind].front();
    ready_[kind].pop_front();
    const KindInfo& info = kKindInfo[kind];
    follow_ups_.push_back([this, kind, id](int64_t m) {
      --live_[kind];
      ++tally_.deleted;
      return Answered(
          ToolCall(m, kKindInfo[kind].delete_tool, orvane::json::Write(Json{{"id", id}})), m, m, 0,
          "a delete");
    });
    return Answered(ToolCall(n, info.read_tool, orvane::json::Write(Json{{info.read_key, id}})), n,
                    n, 0, "a read");
  }

  Line Listing(int64_t n) {
    static constexpr const char* kLists[][2] = {
        {"list_customised_audio", R"({"page":1,"page_size":20})"},
        {"list_customised_person", "{}"},
        {"video_list", R"({"page":1,"page_size":10})"},
        {"list_common_dp", "{}"},
        {"font_List", ""},
        {"get_user_info", ""},
    };
    const size_t pick = rng_() % (std::size(kLists) + 1);
    if (pick == std::size(kLists)) {
      if (audio_tasks_.empty()) return Plain(n);
      const std::string& id = audio_tasks_[rng_() % audio_tasks_.size()];
      return Answered(
          ToolCall(n, "get_audio_task_state", orvane::json::Write(Json{{"task_id", id}})), n, n, 0,
          "an audio task state");
    }
    return Answered(ToolCall(n, kLists[pick][0], kLists[pick][1]), n, n, 0, "a listing");
  }

  Line Plain(int64_t n) {
    switch (rng_() % 4) {
      case 0:
        return Answered(Request(n, "tools/list", "{}"), n, n, 0, "tools/list");
      case 1: {
        // A string id and an integer id past 2^53 come back as sent.
        const Json id = "soak-" + std::to_string(n);
        return Answered(Request(id, "ping", nullptr), n, id, 0, "a ping with a string id");
      }
      case 2: {
        const Json id = uint64_t{9007199254740993} + static_cast<uint64_t>(n);
        return Answered(Request(id, "ping", nullptr), n, id, 0, "a ping with a large id");
      }
      default:
        return Answered(Request(n, "ping", nullptr), n, n, 0, "a ping");
    }
  }

  Line OpenApiError(int64_t n) {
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
            ToolCall(n, "delete_customised_person", orvane::json::Write(Json{{"id", missing}})), n,
            n, -32603, "a delete of a missing person");
      case 3:
        return Answered(
            ToolCall(n, "get_audio_task_state", orvane::json::Write(Json{{"task_id", missing}})), n,
            n, -32603, "a missing audio task");
      case 4:
        return Answered(ToolCall(n, "video_list", R"({"page_size":1000})"), n, n, -32603,
                        "a page too large");
      default:
        return Answered(ToolCall(n, "create_customised_audio",
                                 R"({"name":5,"url":"https://example.test/voice.wav"})"),
                        n, n, -32603, "a create with a bad name");
    }
  }

  Line ProtocolError(int64_t n) {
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
        return Line{R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt};
      default:
        return Answered(R"({"jsonrpc":"2.0","id":)" + id +
                            R"(,"method":"tools/call","params":{"name":[[[[]]]]}})",
                        n, n, -32600, "a tool name that is not a string");
    }
  }

  const Settings settings_;
  std::mutex mu_;
  std::mt19937_64 rng_;
  std::vector<int64_t> oversized_at_;
  std::deque<std::function<Line(int64_t)>> follow_ups_;
  std::array<std::deque<std::string>, kKinds> ready_;
  std::array<int, kKinds> live_{};      // created or being created, not deleted
  std::array<int64_t, kKinds> made_{};  // create requests sent
  std::deque<std::string> audio_tasks_;
  Tally tally_;
};

// The id a create answer names, or empty.
std::string CreatedId(const Json& answer, Kind kind) {
  const Json* content = nullptr;
  if (const auto r = answer.find("result"); r != answer.end() && r->is_object()) {
    if (const auto c = r->find("content"); c != r->end() && c->is_array() && !c->empty()) {
      content = &(*c)[0];
    }
  }
  if (content == nullptr || !content->contains("text") || !(*content)["text"].is_string()) {
    return "";
  }
  Json envelope;
  if (orvane::testing::ParseInto((*content)["text"].get<std::string>(), &envelope)) return "";
  const Json& data = envelope.contains("data") ? envelope["data"] : Json();
  if (kind == kAudioTask) {
    return data.is_object() && data.contains("task_id") && data["task_id"].is_string()
               ? data["task_id"].get<std::string>()
               : "";
  }
  return data.is_string() ? data.get<std::string>() : "";
}

// Checks |text| against |expected|; an error message, or empty.
std::string Check(const std::string& text, const Expected& expected, Json* answer) {
  if (orvane::testing::ParseInto(text, answer) || !answer->is_object()) return "not a JSON object";
  const Json id = answer->contains("id") ? (*answer)["id"] : Json("<absent>");
  if (id != expected.id) {
    return "id " + orvane::json::Write(id) + ", expected " + orvane::json::Write(expected.id);
  }
  if (expected.error_code == 0) {
    if (!answer->contains("result")) return "no result";
    return "";
  }
  const auto error = answer->find("error");
  if (error == answer->end() || !error->is_object() || !error->contains("code")) return "no error";
  if ((*error)["code"] != expected.error_code) {
    return "error code " + orvane::json::Write((*error)["code"]) + ", expected " +
           std::to_string(expected.error_code);
  }
  return "";
}

struct Sample {
  int64_t line;
  long rss_anon_kib;
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArgs(argc, argv, &settings)) {
    std::fprintf(stderr,
                 "usage: orvane_soak [--lines N] [--window N] [--oversized N] [--flat-from N] "
                 "[--flat-kib N] [--seed N]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string sandbox_log = dir.path() + "/sandbox.log";
  ChildProcess sandbox(ORVANE_MOCK_BINARY,
                       SandboxOptions({"--port", std::to_string(kSandboxPort), "--quiet",
                                       "--brotli-every", "2", "--work-seconds", "2"},
                                      sandbox_log));
  if (!WaitListening(sandbox, sandbox_log, 10000)) {
    std::fprintf(stderr, "soak: the sandbox does not listen on 127.0.0.1:%d (log: %s)\n",
                 kSandboxPort, sandbox_log.c_str());
    std::fprintf(stderr, "%s", ReadFile(sandbox_log).c_str());
    return 1;
  }
  const std::string source_dir = dir.path() + "/source";
  std::filesystem::create_directory(source_dir);
  ServerProcess server({{"ENV", "local"},
                        {"APP_ID", kAppId},
                        {"APP_SECRET", kAppSecret},
                        {"SOURCE_DIR", source_dir}});
  const pid_t pid = server.pid();

  std::printf(
      "soak: %lld lines, up to %zu answers outstanding, %d oversized lines, "
      "server pid %d\n",
      static_cast<long long>(settings.lines), settings.window, settings.oversized, pid);
  std::fflush(stdout);

  Plan plan(settings);
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Expected> pending;
  bool writer_done = false;
  bool stop = false;
  int64_t sent = 0;  // lines written, guarded by mu

  const auto t0 = Clock::now();
  std::thread writer([&] {
    for (int64_t n = 0; n < settings.lines; ++n) {
      Line line = plan.Next(n);
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return stop || pending.size() < settings.window; });
        if (stop) break;
        if (line.expected) pending.push_back(*line.expected);
      }
      line.text += '\n';
      server.Write(line.text);
      std::lock_guard<std::mutex> lock(mu);
      ++sent;
    }
    std::lock_guard<std::mutex> lock(mu);
    writer_done = true;
  });

  std::vector<std::string> failures;
  std::vector<Sample> samples;
  std::optional<Sample> baseline;
  int64_t answered = 0;
  int64_t next_sample = settings.flat_from;
  Tally seen;
  bool aborted = false;  // the run broke off: the server is silent or out of step
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (writer_done && pending.empty()) break;
    }
    std::optional<std::string> text = server.ReadLine(kAnswerTimeoutMs);
    if (!text) {
      failures.push_back("no answer within " + std::to_string(kAnswerTimeoutMs / 1000) +
                         " s after " + std::to_string(answered) + " answers (server " +
                         (server.Wait(0) ? "ended" : "silent") + ")");
      aborted = true;
      break;
    }
    Expected expected;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (pending.empty()) {
        failures.push_back("an answer to no request: " + text->substr(0, 200));
        aborted = true;
        break;
      }
      expected = pending.front();
      pending.pop_front();
    }
    cv.notify_all();
    ++answered;
    Json answer;
    const std::string fault = Check(*text, expected, &answer);
    if (!fault.empty()) {
      failures.push_back("line " + std::to_string(expected.line) + " (" + expected.what +
                         "): " + fault + ": " + text->substr(0, 300));
      if (failures.size() >= 20) {
        failures.push_back("too many failures, the run stops");
        aborted = true;
        break;
      }
    }
    if (expected.error_code == 0) {
      ++seen.results;
    } else if (expected.error_code == -32603) {
      ++seen.tool_errors;
    } else {
      ++seen.protocol_errors;
    }
    if (expected.creates != kNone)
      plan.Created(expected.creates, CreatedId(answer, expected.creates));
    if (expected.line >= next_sample && !plan.NearOversized(expected.line)) {
      const Sample sample{expected.line, ProcessStatusKib(pid, "RssAnon")};
      if (!baseline) baseline = sample;
      samples.push_back(sample);
      next_sample = expected.line + settings.sample_every;
    }
  }
  if (aborted) {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
  }
  cv.notify_all();
  if (aborted) server.Signal(SIGKILL);  // unblocks a writer stuck in a write
  writer.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

  const Sample last{settings.lines, ProcessStatusKib(pid, "RssAnon")};
  const long peak_kib = ProcessStatusKib(pid, "VmHWM");
  if (!aborted) {
    if (last.rss_anon_kib >= 0) samples.push_back(last);
    if (server.Wait(0)) failures.push_back("the server ended before its input did");
  }
  server.CloseInput();
  const std::optional<int> status = server.Wait(10000);
  if (!aborted && status != 0) {
    failures.push_back("exit status on end of input: " +
                       (status ? std::to_string(*status) : std::string("still running")));
  }
  const std::string extra = server.DrainStdout(1000);
  if (!aborted && !extra.empty()) {
    failures.push_back("output after the last answer: " + extra.substr(0, 200));
  }
  const std::string log = server.Stderr();
  if (log.find(kAppSecret) != std::string::npos) failures.push_back("the app secret is in the log");
  if (sandbox.WaitWithoutReading(0, false)) failures.push_back("the sandbox ended during the run");

  const Tally planned = plan.tally();
  std::printf("duration: %.1f s for %lld lines (%.0f lines/s)\n", seconds,
              static_cast<long long>(sent), static_cast<double>(sent) / seconds);
  std::printf(
      "answers: %lld (results %lld, Open API errors %lld, protocol errors %lld); "
      "notifications %lld, oversized lines %lld; created %lld, deleted %lld\n",
      static_cast<long long>(answered), static_cast<long long>(seen.results),
      static_cast<long long>(seen.tool_errors), static_cast<long long>(seen.protocol_errors),
      static_cast<long long>(planned.notifications), static_cast<long long>(planned.oversized),
      static_cast<long long>(planned.created), static_cast<long long>(planned.deleted));
  std::printf("server log: %zu bytes, exit status %s, peak resident %ld KiB\n", log.size(),
              status ? std::to_string(*status).c_str() : "none", peak_kib);
  if (baseline && !samples.empty()) {
    const auto [lo, hi] = std::minmax_element(
        samples.begin(), samples.end(),
        [](const Sample& a, const Sample& b) { return a.rss_anon_kib < b.rss_anon_kib; });
    const long spread = hi->rss_anon_kib - lo->rss_anon_kib;
    std::printf(
        "RssAnon: at line %lld %ld KiB, at the end %ld KiB; over %zu samples from line "
        "%lld: min %ld KiB (line %lld), max %ld KiB (line %lld), spread %ld KiB "
        "(allowed %ld)\n",
        static_cast<long long>(baseline->line), baseline->rss_anon_kib, last.rss_anon_kib,
        samples.size(), static_cast<long long>(baseline->line), lo->rss_anon_kib,
        static_cast<long long>(lo->line), hi->rss_anon_kib, static_cast<long long>(hi->line),
        spread, settings.flat_kib);
    if (!aborted && spread > settings.flat_kib) {
      failures.push_back("RssAnon grew by " + std::to_string(spread) + " KiB from line " +
                         std::to_string(baseline->line));
    }
  } else if (!aborted) {
    failures.push_back("no memory samples from line " + std::to_string(settings.flat_from));
  }

  for (const std::string& failure : failures) std::printf("FAIL: %s\n", failure.c_str());
  std::printf("soak: %s\n", failures.empty() ? "passed" : "FAILED");
  return failures.empty() ? 0 : 1;
}
