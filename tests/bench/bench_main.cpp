// Benchmarks of the built server against a local Open API stub. Not a test:
// it prints numbers. One run measures
// - start-up, from spawning the process to the answer of initialize;
// - a forwarded tool call (get_user_info, token cached) against the same
//   request sent straight from this process over one kept-alive connection,
//   the two interleaved so that both see the same load, and their ratio;
// - the server's CPU time per forwarded call, over all calls and in the least
//   disturbed block of 1,000 (the machine may be shared: other work inflates
//   CPU time too), with the direct client's for comparison;
// - the server's private memory (RssAnon) every 1,000 calls;
// - ping (with the server's CPU time per line) and tools/list round trips.
// Usage: orvane_bench [calls]   (forwarded calls, 10,000 by default)

#include <curl/curl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/endpoints.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::testing::kTokenPath;
using orvane::testing::LocalEnv;
using orvane::testing::PathOf;
using orvane::testing::ProcessStatusKib;
using orvane::testing::ServerProcess;
using orvane::testing::StubOpenApi;
using orvane::testing::TempDir;

constexpr const char* kUserInfoPath = PathOf("get_user_info");
constexpr char kToken[] = "bench-token";
constexpr int kBlock = 1000;  // calls per memory sample and per CPU block
constexpr double kRatioTarget = 1.25;
constexpr double kCpuTargetMicros = 50;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Summary {
  size_t n = 0;
  double median = 0, p90 = 0, min = 0;
};

Summary Summarise(std::vector<double> samples) {
  Summary s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  s.n = samples.size();
  s.median = at(0.5);
  s.p90 = at(0.9);
  s.min = samples.front();
  return s;
}

Summary Report(const char* what, std::vector<double> samples) {
  const Summary s = Summarise(std::move(samples));
  std::printf("%-34s n=%-6zu median %9.1f us   p90 %9.1f us   min %9.1f us\n", what, s.n, s.median,
              s.p90, s.min);
  return s;
}

// The first line of |path| that starts with |key|, without the key; empty
// when there is none.
std::string FieldOf(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return "";
}

std::string Trim(std::string s) {
  const size_t b = s.find_first_not_of(" \t:");
  const size_t e = s.find_last_not_of(" \t\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// User plus system CPU time of |pid| so far, in microseconds (the kernel
// counts in clock ticks, 10 ms each on most systems); -1 when unreadable.
double CpuMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: fields count from the last ")".
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  // Fields 3 (state) to 13 come before utime (14) and stime (15).
  std::string skip;
  for (int field = 3; field <= 13; ++field) fields >> skip;
  long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The time the main thread of |pid| has run so far, in microseconds, counted
// in nanoseconds by the scheduler (/proc/PID/schedstat); -1 when unreadable.
// Fine-grained where utime+stime move in clock ticks; the server runs its
// calls on its main thread.
double RunMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  return in >> ns ? static_cast<double>(ns) / 1e3 : -1;
}

// The calling thread's CPU time so far, in microseconds.
double ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void PrintMachine() {
  std::string load;
  std::getline(std::ifstream("/proc/loadavg") >> std::ws, load);
  std::printf("machine: %ld CPUs online, %s, load average %s\n", sysconf(_SC_NPROCESSORS_ONLN),
              Trim(FieldOf("/proc/cpuinfo", "model name")).c_str(),
              load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1)).c_str());
}

// The baseline: the same HTTP request as the server's forwarded call, sent
// by this process on one easy handle whose connection stays open.
class DirectClient {
 public:
  explicit DirectClient(const std::string& url) : easy_(curl_easy_init()) {
    headers_.reset(curl_slist_append(nullptr, (std::string("Access_token: ") + kToken).c_str()));
    CURL* h = easy_.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DirectClient::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_);
  }

  // Sends the request; the body of the answer, or empty on failure.
  std::string Get() {
    body_.clear();
    if (curl_easy_perform(easy_.get()) != CURLE_OK) return "";
    return body_;
  }

 private:
  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
  }
  struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
  std::string body_;
};

constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
constexpr char kUserInfoCall[] =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_user_info"}})";

bool Forwarded(const std::string& answer) {
  return answer.find("bench") != std::string::npos &&
         answer.find("isError\":true") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  PrintMachine();

  StubOpenApi stub;
  stub.ReplyToken(kToken);
  stub.Reply(kUserInfoPath,
             {R"({"code":0,"msg":"success","data":{"name":"bench","balance":100}})"});
  TempDir dir;

  // Start-up: from spawning the process to the answer of initialize.
  std::vector<double> startup;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    ServerProcess server(LocalEnv(dir.path()));
    if (server.Call(kInitialize).find("\"result\"") == std::string::npos) {
      std::fprintf(stderr, "initialize failed\n");
      return 1;
    }
    startup.push_back(Micros(Clock::now() - t0));
    server.CloseInput();
    server.Wait();
  }
  Report("start-up to initialize", startup);

  // The server's URL for the call: ENV=local, no arguments, so an empty query.
  DirectClient direct(stub.base_url().substr(0, stub.base_url().size() - 1) + kUserInfoPath + "?");
  ServerProcess server(LocalEnv(dir.path()));
  server.Call(kInitialize);
  // Call 0 fetches the token (the servers above made no call)
  // and opens the connection; the direct client opens its own.
  auto t0 = Clock::now();
  std::string answer = server.Call(kUserInfoCall);
  const double first_call = Micros(Clock::now() - t0);
  if (!Forwarded(answer) || direct.Get().find("bench") == std::string::npos) {
    std::fprintf(stderr, "first call failed: %s\n", answer.c_str());
    return 1;
  }
  std::printf("first tool call (fetches the token): %.1f us\n", first_call);

  std::vector<double> forwarded, baseline;
  double direct_cpu = 0;                       // this thread's CPU time inside the direct requests
  std::vector<std::pair<int, long>> rss_anon;  // (call, KiB)
  // Per call in the least disturbed block of kBlock calls.
  double quiet_server_cpu = -1, quiet_direct_cpu = -1;
  double block_run = RunMicros(server.pid()), block_direct = 0;
  forwarded.reserve(calls);
  baseline.reserve(calls);
  const double cpu_before = CpuMicros(server.pid());
  for (int i = 1; i <= calls; ++i) {
    t0 = Clock::now();
    answer = server.Call(kUserInfoCall);
    forwarded.push_back(Micros(Clock::now() - t0));
    if (!Forwarded(answer)) {
      std::fprintf(stderr, "tool call %d failed: %s\n", i, answer.c_str());
      return 1;
    }
    const double cpu0 = ThreadCpuMicros();
    t0 = Clock::now();
    const std::string body = direct.Get();
    baseline.push_back(Micros(Clock::now() - t0));
    direct_cpu += ThreadCpuMicros() - cpu0;
    if (body.find("bench") == std::string::npos) {
      std::fprintf(stderr, "direct request %d failed\n", i);
      return 1;
    }
    if (i % kBlock == 0) {
      rss_anon.emplace_back(i, ProcessStatusKib(server.pid(), "RssAnon"));
      const double run = RunMicros(server.pid());
      const double server_cpu = (run - block_run) / kBlock;
      const double direct_block = (direct_cpu - block_direct) / kBlock;
      if (run >= 0 && block_run >= 0 && (quiet_server_cpu < 0 || server_cpu < quiet_server_cpu)) {
        quiet_server_cpu = server_cpu;
      }
      if (quiet_direct_cpu < 0 || direct_block < quiet_direct_cpu) quiet_direct_cpu = direct_block;
      block_run = run;
      block_direct = direct_cpu;
    }
  }
  const double cpu_after = CpuMicros(server.pid());

  const Summary call = Report("tools/call get_user_info", forwarded);
  const Summary http = Report("direct libcurl GET, kept alive", baseline);
  std::printf("ratio of medians (call / direct): %.2f (target <= %.2f); of minimums: %.2f\n",
              call.median / http.median, kRatioTarget, call.min / http.min);
  std::printf(
      "server CPU per call: %.1f us (utime+stime over %d calls, %.0f us in all; "
      "target <= %.0f us)\n",
      (cpu_after - cpu_before) / calls, calls, cpu_after - cpu_before, kCpuTargetMicros);
  std::printf("direct client CPU per request: %.1f us (the same HTTP exchange, for comparison)\n",
              direct_cpu / calls);
  if (quiet_server_cpu >= 0) {
    std::printf(
        "least disturbed %d-call block: server %.1f us (run time, schedstat), "
        "direct client %.1f us per call\n",
        kBlock, quiet_server_cpu, quiet_direct_cpu);
  }
  if (!rss_anon.empty()) {
    long low = rss_anon.front().second, high = low;
    std::printf("server RssAnon (KiB) at call");
    for (const auto& [at, kib] : rss_anon) {
      std::printf(" %d: %ld", at, kib);
      low = std::min(low, kib);
      high = std::max(high, kib);
    }
    std::printf("\nRssAnon spread from call %d to %d: %ld KiB (target: flat)\n",
                rss_anon.front().first, rss_anon.back().first, high - low);
  }

  // The protocol alone, on the same server: ping (with the server's CPU per
  // line, the floor under a tool call) and tools/list.
  std::vector<double> ping, list;
  const double ping_run_before = RunMicros(server.pid());
  for (int i = 0; i < calls; ++i) {
    t0 = Clock::now();
    server.Call(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    ping.push_back(Micros(Clock::now() - t0));
  }
  const double ping_run = RunMicros(server.pid()) - ping_run_before;
  for (int i = 0; i < 1000; ++i) {
    t0 = Clock::now();
    server.Call(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    list.push_back(Micros(Clock::now() - t0));
  }
  Report("ping round trip", ping);
  if (ping_run_before >= 0) {
    std::printf("server run time per ping: %.1f us (schedstat)\n", ping_run / calls);
  }
  Report("tools/list round trip", list);
  std::printf("token requests %zu, tool requests %zu (direct ones included) over %d calls\n",
              stub.requests_to(kTokenPath).size(), stub.requests_to(kUserInfoPath).size(),
              calls + 1);
  std::printf("peak resident memory of the server: %ld KiB\n",
              ProcessStatusKib(server.pid(), "VmHWM"));
  server.CloseInput();
  server.Wait();
  curl_global_cleanup();
  return 0;
}
