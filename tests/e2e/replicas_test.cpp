// Replicas of the HTTP server behind a real haproxy (round robin, checked on
// /readyz), sharing the Open API's token through a real redis-server, each
// with a SOURCE_DIR of its own as on separate machines, against an Open API
// that revokes a token as soon as it issues the next and whose tokens serve
// for about two seconds. Many clients call at once while the store or a
// replica fails; every call is a POST with a body of its own, so that the
// stub can tell a request sent twice.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/endpoints.h"
#include "support/haproxy_process.h"
#include "support/load_clients.h"
#include "support/redis_server.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"
#include "support/text_search.h"

namespace orvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kTool[] = "get_audio_task_state";
constexpr const char* kToolPath = PathOf(kTool);
constexpr char kToolReply[] =
    R"({"code":0,"msg":"ok","data":{"id":"t","status":2,"full":null,"slice":[]}})";
constexpr char kRevokedReply[] = R"({"code":40102,"msg":"access_token 已失效"})";
// What a successful call's answer holds: the reply's data, quoted in the text.
constexpr char kAnsweredText[] = R"(\"status\":2)";

// The server refreshes a token 300 s before it expires: tokens issued with
// this much life serve for about two seconds, so a run of several seconds
// crosses several refreshes.
constexpr long long kShortLife = 302;
// Tokens that need no refresh during a run.
constexpr long long kLongLife = 7200;

// The log lines of a replica for an outage of the store, and its end.
constexpr char kOutageLine[] = "the token store cannot be reached";
constexpr char kBackLine[] = "the token store answers again";

// The Open API's view: the one token it accepts, every expiry it issued, and
// every tool request: when it came, whether its token was revoked, and how
// often each body came.
struct Issuer {
  std::mutex mu;
  long long life = kShortLife;
  int delay_ms = 0;
  std::string current;
  std::vector<long long> expiries;
  std::vector<Clock::time_point> issued;                          // when each token was issued
  std::vector<std::pair<Clock::time_point, bool>> tool_requests;  // when, revoked
  std::map<std::string, int> bodies;

  // Bodies the Open API was sent more than once.
  int Resent() {
    std::lock_guard<std::mutex> lock(mu);
    int resent = 0;
    for (const auto& [body, count] : bodies) resent += count > 1 ? count - 1 : 0;
    return resent;
  }
  // Tool requests that carried a revoked token, from |since| on.
  int Revoked(Clock::time_point since = Clock::time_point::min()) {
    std::lock_guard<std::mutex> lock(mu);
    int revoked = 0;
    for (const auto& [when, was_revoked] : tool_requests) {
      revoked += when >= since && was_revoked ? 1 : 0;
    }
    return revoked;
  }
  // The expiry periods: token requests that came when the token before was
  // due for refresh (its two seconds of use mostly gone), and the first.
  // The others came early: another replica's refresh in the same period.
  size_t Periods() {
    std::lock_guard<std::mutex> lock(mu);
    size_t periods = 0;
    for (size_t i = 0; i < issued.size(); ++i) {
      periods += i == 0 || issued[i] - issued[i - 1] >= kEarly ? 1 : 0;
    }
    return periods;
  }
  // Milliseconds from the first token to each, for the report.
  std::string Timeline() {
    std::lock_guard<std::mutex> lock(mu);
    std::string out;
    for (const auto& at : issued) {
      if (!out.empty()) out += ' ';
      out += std::to_string(std::chrono::duration_cast<milliseconds>(at - issued[0]).count());
    }
    return out;
  }
  // Whether a token was issued while a call sent at |sent| and answered at
  // |answered| was on its way: the Open API then revoked the token it
  // carried.
  bool IssuedBetween(Clock::time_point sent, Clock::time_point answered) {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& at : issued) {
      if (at >= sent && at <= answered) return true;
    }
    return false;
  }
  static constexpr auto kEarly = milliseconds(1000);
};

// One replica: `--http 127.0.0.1:0`, its log in a file (it logs a line per
// request, more than a pipe holds).
class Replica {
 public:
  Replica(const std::map<std::string, std::string>& env, const std::string& log_path)
      : log_path_(log_path) {
    ChildOptions options;
    options.args = {"--http", "127.0.0.1:0"};
    options.env = env;
    options.stderr_path = log_path;
    options.stop_signal = SIGTERM;
    options.stop_wait_ms = 35000;
    process_ = std::make_unique<ChildProcess>(ORVANE_SERVER_BINARY, options);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    const std::string start = "listening on http://127.0.0.1:";
    while (Clock::now() < deadline) {
      const std::string log = Log();
      const size_t at = log.find(start);
      if (at != std::string::npos) {
        port_ = std::atoi(log.c_str() + at + start.size());
        return;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  int port() const { return port_; }
  ChildProcess& process() { return *process_; }
  std::string Log() const { return ReadFile(log_path_); }

 private:
  std::string log_path_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// Lines of |text| that hold |needle|.
int LinesWith(const std::string& text, const std::string& needle) {
  int count = 0;
  size_t at = 0;
  while ((at = text.find(needle, at)) != std::string::npos) {
    ++count;
    at = text.find('\n', at);
    if (at == std::string::npos) break;
  }
  return count;
}

// The stub on 127.0.0.1:8012 scripted as the revoking Open API, a Redis, the
// replicas and haproxy over them.
class ReplicaSet {
 public:
  ReplicaSet(int replicas, long long life, int delay_ms = 0) : issuer_(std::make_shared<Issuer>()) {
    issuer_->life = life;
    issuer_->delay_ms = delay_ms;
    auto issuer = issuer_;
    stub_.Reply(kTokenPath, [issuer](const RecordedRequest&) {
      std::lock_guard<std::mutex> lock(issuer->mu);
      const long long expire_in = static_cast<long long>(std::time(nullptr)) + issuer->life;
      issuer->current = "tok-" + std::to_string(issuer->expiries.size() + 1);
      issuer->expiries.push_back(expire_in);
      issuer->issued.push_back(Clock::now());
      return StubReply{TokenReply(issuer->current, expire_in)};
    });
    stub_.Reply(kToolPath, [issuer](const RecordedRequest& r) {
      std::lock_guard<std::mutex> lock(issuer->mu);
      const auto it = r.headers.find("access_token");
      const bool valid = it != r.headers.end() && it->second == issuer->current;
      issuer->tool_requests.emplace_back(Clock::now(), !valid);
      ++issuer->bodies[r.body];
      return StubReply{valid ? kToolReply : kRevokedReply, 200, "", false, issuer->delay_ms};
    });
    std::vector<int> ports;
    for (int i = 0; i < replicas; ++i) {
      const std::string source_dir = dir_.path() + "/r" + std::to_string(i);
      mkdir(source_dir.c_str(), 0700);
      auto env = LocalEnv(source_dir);
      env["TOKEN_STORE"] = "redis://127.0.0.1:" + std::to_string(redis_.port());
      replicas_.push_back(std::make_unique<Replica>(env, source_dir + ".log"));
      ports.push_back(replicas_.back()->port());
    }
    for (int port : ports) {
      if (port == 0) throw std::runtime_error("a replica did not start");
    }
    haproxy_ = std::make_unique<HaproxyProcess>(ports);
  }

  Issuer& issuer() { return *issuer_; }
  RedisServer& redis() { return redis_; }
  Replica& replica(int i) { return *replicas_[i]; }
  HaproxyProcess& haproxy() { return *haproxy_; }
  size_t token_requests() const { return stub_.requests_to(kTokenPath).size(); }

 private:
  // Each replica's network threads keep Open API connections of their own:
  // threads for all of them, so that no call waits for one.
  StubOpenApi stub_{8012, 1024};
  std::shared_ptr<Issuer> issuer_;
  RedisServer redis_;
  TempDir dir_;
  std::vector<std::unique_ptr<Replica>> replicas_;
  std::unique_ptr<HaproxyProcess> haproxy_;
};

// The body of call |n|: get_audio_task_state with a task id of its own.
std::string CallBody(int n) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(n) +
         R"(,"method":"tools/call","params":{"name":")" + kTool + R"(","arguments":{"task_id":"c)" +
         std::to_string(n) + R"("}}})";
}

bool Answered(const LoadOutcome& o) {
  return o.status == 200 && Contains(o.body, kAnsweredText) &&
         !Contains(o.body, R"("isError":true)");
}

// What a run came to, and its line for the log of the suite.
struct RunSummary {
  int calls = 0;
  int failed = 0;
  std::string first_failure;
  // When each failed call was sent and answered.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> failed_spans;
  std::map<std::string, int> kinds;  // failures by status and error
};

RunSummary Summarize(const std::vector<LoadOutcome>& outcomes) {
  RunSummary s;
  for (const LoadOutcome& o : outcomes) {
    ++s.calls;
    if (Answered(o)) continue;
    ++s.failed;
    s.failed_spans.emplace_back(o.sent, o.answered);
    const std::string kind = o.status != 200 ? "status " + std::to_string(o.status) + " " + o.error
                             : Contains(o.body, "已失效") ? "revoked token"
                                                          : "isError";
    ++s.kinds[kind];
    if (s.first_failure.empty()) {
      s.first_failure = std::to_string(o.status) + " " + o.error + " " + o.body.substr(0, 300);
    }
  }
  return s;
}

void Report(const char* run, const RunSummary& s, ReplicaSet& set, const std::string& more = "") {
  std::cout << "replicas run \"" << run << "\": calls " << s.calls << ", failed " << s.failed
            << ", token requests " << set.token_requests() << ", expiry periods "
            << set.issuer().Periods() << " (tokens issued at ms " << set.issuer().Timeline()
            << "), revoked tokens seen " << set.issuer().Revoked() << ", requests sent twice "
            << set.issuer().Resent() << more;
  for (const auto& [kind, count] : s.kinds) std::cout << "; " << count << " x " << kind;
  std::cout << "\n";
}

LoadPlan Plan(ReplicaSet& set, int calls, milliseconds spread) {
  LoadPlan plan;
  plan.url = set.haproxy().Url();
  plan.calls = calls;
  plan.clients = 64;
  plan.spread = spread;
  plan.body = CallBody;
  return plan;
}

// The failed calls that were on their way to the Open API while a token was
// issued: their token may have been revoked under them by another replica's
// refresh, the one failure a replica cannot see coming.
int CaughtByARefresh(const RunSummary& s, ReplicaSet& set) {
  int caught = 0;
  for (const auto& [sent, answered] : s.failed_spans) {
    caught += set.issuer().IssuedBetween(sent, answered) ? 1 : 0;
  }
  return caught;
}

TEST(ReplicasE2E, FourReplicasServeManyClientsWithOneTokenAtATime) {
  ReplicaSet set(4, kShortLife);
  const std::vector<LoadOutcome> outcomes =
      RunLoad(Plan(set, 20000, milliseconds(7000)), [](Clock::time_point) {});
  const RunSummary s = Summarize(outcomes);
  // A call that carried the token while another replica's refresh revoked
  // it, on its way to the Open API, fails: that is the one failure a
  // replica cannot see coming. Any other means a replica used a token after
  // another had replaced it.
  const int caught_by_a_refresh = CaughtByARefresh(s, set);
  Report("4 replicas, 20,000 calls, 64 clients", s, set,
         ", failed while a refresh revoked their token on the way " +
             std::to_string(caught_by_a_refresh));

  EXPECT_EQ(s.failed, caught_by_a_refresh) << "first failure: " << s.first_failure;
  EXPECT_LE(s.failed * 100, s.calls) << "more than 1% caught by refreshes";
  EXPECT_EQ(set.issuer().Resent(), 0);
  const size_t periods = set.issuer().Periods();
  EXPECT_GE(periods, 3u) << "the tokens never expired during the run";
  EXPECT_GE(set.token_requests(), periods);
  EXPECT_LE(set.token_requests(), 2 * periods) << "more than one extra token request per period";
}

TEST(ReplicasE2E, StoreStoppedWhileNoRefreshFallsDueCostsNoCall) {
  ReplicaSet set(4, kLongLife);
  const std::vector<LoadOutcome> outcomes =
      RunLoad(Plan(set, 8000, milliseconds(8000)), [&set](Clock::time_point start) {
        std::this_thread::sleep_until(start + milliseconds(1500));
        set.redis().Kill();
        std::this_thread::sleep_until(start + milliseconds(6500));
        set.redis().Restart();
      });
  const RunSummary s = Summarize(outcomes);
  Report("Redis stopped 5 s, no refresh due", s, set);

  EXPECT_EQ(s.failed, 0) << "first failure: " << s.first_failure;
  EXPECT_EQ(set.issuer().Resent(), 0);
  EXPECT_EQ(set.token_requests(), 1u);
  for (int i = 0; i < 4; ++i) {
    const std::string log = set.replica(i).Log();
    EXPECT_EQ(LinesWith(log, kOutageLine), 1) << "replica " << i << ":\n" << log.substr(0, 4000);
  }
}

TEST(ReplicasE2E, StoreStoppedAcrossARefreshRecoversWithinThreeSeconds) {
  ReplicaSet set(4, kShortLife);
  Clock::time_point back;
  const std::vector<LoadOutcome> outcomes =
      RunLoad(Plan(set, 10000, milliseconds(10000)), [&set, &back](Clock::time_point start) {
        std::this_thread::sleep_until(start + milliseconds(1000));
        set.redis().Kill();
        std::this_thread::sleep_until(start + milliseconds(4500));
        set.redis().Restart();
        back = Clock::now();
      });
  const RunSummary s = Summarize(outcomes);
  const auto settled = back + std::chrono::seconds(3);
  int failed_after = 0;
  for (const auto& [sent, answered] : s.failed_spans) failed_after += answered >= settled ? 1 : 0;
  Report("Redis stopped 3.5 s across refreshes", s, set,
         ", failed 3 s after Redis came back " + std::to_string(failed_after));

  // While the replicas fetch without the lock they revoke each other's
  // tokens: those calls fail, and are counted above. Once Redis is back, the
  // next refresh stores one token that every replica picks up.
  EXPECT_EQ(failed_after, 0) << "first failure: " << s.first_failure;
  EXPECT_EQ(set.issuer().Revoked(settled), 0);
  EXPECT_EQ(set.issuer().Resent(), 0);
  EXPECT_GE(set.issuer().Periods(), 4u) << "the tokens never expired during the run";
}

// The load with a replica stopped by |sig| a third into the run: the stub
// answers after 20 ms, so that each replica has calls in flight then.
struct StoppedRun {
  RunSummary summary;
  long in_flight = -1;  // at haproxy on the stopped replica when signalled
  // Sent to it by haproxy from the signal until haproxy saw it down, and
  // after that.
  long sent_while_stopping = -1;
  long sent_after_down = -1;
  long ms_to_down = -1;       // from the signal to haproxy's seeing it down
  long retried = -1;          // connections to it haproxy tried again elsewhere
  int failed_after_down = 0;  // failed calls sent after haproxy saw it down
};

StoppedRun RunWithAReplicaStopped(ReplicaSet& set, int sig) {
  StoppedRun run;
  long total_at_signal = -1;
  long total_at_down = -1;
  Clock::time_point down = Clock::time_point::max();
  const std::vector<LoadOutcome> outcomes =
      RunLoad(Plan(set, 6000, milliseconds(6000)), [&](Clock::time_point start) {
        std::this_thread::sleep_until(start + milliseconds(2000));
        // The replica is held still while its calls in flight are counted,
        // so that none ends between the count and the signal.
        set.replica(1).process().Signal(SIGSTOP);
        const BackendServerStats before = set.haproxy().Stats()["r1"];
        run.in_flight = before.current;
        total_at_signal = before.total;
        const auto signalled = Clock::now();
        set.replica(1).process().Signal(sig);
        set.replica(1).process().Signal(SIGCONT);
        while (Clock::now() < signalled + std::chrono::seconds(5)) {
          const BackendServerStats r1 = set.haproxy().Stats()["r1"];
          if (r1.status.rfind("DOWN", 0) == 0) {
            down = Clock::now();
            run.ms_to_down = static_cast<long>(
                std::chrono::duration_cast<milliseconds>(down - signalled).count());
            total_at_down = r1.total;
            break;
          }
          std::this_thread::sleep_for(milliseconds(10));
        }
      });
  run.summary = Summarize(outcomes);
  for (const LoadOutcome& o : outcomes) {
    run.failed_after_down +=
        o.sent > down && !Answered(o) && !set.issuer().IssuedBetween(o.sent, o.answered);
  }
  const BackendServerStats r1 = set.haproxy().Stats()["r1"];
  if (total_at_down >= 0) {
    run.sent_while_stopping = total_at_down - total_at_signal;
    run.sent_after_down = r1.total - total_at_down;
  }
  run.retried = r1.retried;
  return run;
}

// What a stopped run tells beyond the calls, for its report line.
std::string Stopped(const StoppedRun& run) {
  return ", in flight on it " + std::to_string(run.in_flight) + ", seen down after " +
         std::to_string(run.ms_to_down) + " ms, sent to it meanwhile " +
         std::to_string(run.sent_while_stopping) + " (connections refused and tried elsewhere " +
         std::to_string(run.retried) + "), sent to it after " + std::to_string(run.sent_after_down);
}

TEST(ReplicasE2E, ReplicaStoppedMidRunAnswersItsCallsAndHaproxyStopsSendingToIt) {
  ReplicaSet set(4, kShortLife, 20);
  const StoppedRun run = RunWithAReplicaStopped(set, SIGTERM);
  const int caught_by_a_refresh = CaughtByARefresh(run.summary, set);
  Report("a replica SIGTERMed", run.summary, set,
         Stopped(run) + ", failed while a refresh revoked their token on the way " +
             std::to_string(caught_by_a_refresh));

  // No call fails for the stop; a refresh of another replica may still catch
  // a call on its way, as in any run.
  EXPECT_EQ(run.summary.failed, caught_by_a_refresh)
      << "first failure: " << run.summary.first_failure;
  EXPECT_LE(run.summary.failed * 100, run.summary.calls);
  EXPECT_GE(run.in_flight, 1) << "it had no call in flight when stopped";
  EXPECT_GE(run.ms_to_down, 0) << "haproxy never saw the replica down";
  EXPECT_EQ(run.sent_after_down, 0);
  EXPECT_EQ(set.replica(1).process().Wait(35000), 0);
  EXPECT_EQ(set.issuer().Resent(), 0);
}

TEST(ReplicasE2E, ReplicaKilledMidRunFailsAtMostItsCallsInFlight) {
  ReplicaSet set(4, kShortLife, 20);
  const StoppedRun run = RunWithAReplicaStopped(set, SIGKILL);
  const int caught_by_a_refresh = CaughtByARefresh(run.summary, set);
  Report("a replica SIGKILLed", run.summary, set,
         Stopped(run) + ", failed while a refresh revoked their token on the way " +
             std::to_string(caught_by_a_refresh));

  // The calls it had, and any haproxy handed it while it died (its socket
  // still takes connections for a moment after the signal); none of those
  // was sent again by haproxy, and no other call failed but those a refresh caught on their way.
  EXPECT_LE(run.summary.failed, run.in_flight + run.sent_while_stopping + caught_by_a_refresh)
      << "first failure: " << run.summary.first_failure;
  EXPECT_EQ(run.failed_after_down, 0);
  EXPECT_GE(run.ms_to_down, 0) << "haproxy never saw the replica down";
  EXPECT_EQ(run.sent_after_down, 0);
  EXPECT_EQ(set.issuer().Resent(), 0) << "a request was sent twice";
}

}  // namespace
}  // namespace orvane::testing
