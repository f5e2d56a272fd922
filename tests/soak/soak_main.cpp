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
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "soak/answer_check.h"
#include "soak/line_mix.h"
#include "soak/soak_settings.h"
#include "support/child_process.h"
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
using soak::Check;
using soak::CreatedId;
using soak::Expected;
using soak::kNone;
using soak::Line;
using soak::ParseArgs;
using soak::Plan;
using soak::Settings;
using soak::Tally;

constexpr char kAppId[] = "sandbox-app";
constexpr char kAppSecret[] = "sandbox-secret";
constexpr int kSandboxPort = 8012;
// Time allowed for any one answer.
constexpr int kAnswerTimeoutMs = 60000;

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
