// The HTTP front on POSIX systems: Boost.Beast over Boost.Asio, a few
// network threads, each running an io_context of its own that drives its
// connections and the Open API exchanges of the calls they carry (a libcurl
// multi handle each): no call holds a thread while it waits, and none
// crosses to another thread on its way.
#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "http/curl_multi_exchange.h"
#include "log/log.h"
#include "messages.h"
#include "oauth/issuer.h"
#include "platform/platform.h"
#include "remote/api_keys.h"
#include "remote/call_gate.h"
#include "remote/event_loop.h"
#include "remote/http_front.h"
#include "remote/listener.h"
#include "remote/routes.h"
#include "remote/session.h"
#include "remote/tls.h"

namespace orvane::remote {
namespace {

constexpr char kProgram[] = "orvane-mcp-server: ";
// How long a stop waits for the calls in flight.
constexpr std::chrono::seconds kDrainTime{30};
// Descriptors kept for what is not a connection or a call: the listener,
// the standard streams, the token cache and lock, the system's own.
constexpr uint64_t kSpareFiles = 64;
// The most network threads, whatever the processor count.
constexpr unsigned kMaxThreads = 16;

// The calls' exchange: each reply's bytes taken from the gate as they
// arrive, and given back once the call has its answer.
class GatedExchange final : public http::AsyncExchange {
 public:
  GatedExchange(std::unique_ptr<http::AsyncExchange> inner, CallGate& gate)
      : inner_(std::move(inner)), gate_(gate) {}

  void Start(http::Request request, http::ExchangeDone done) override {
    auto account = std::make_shared<ReplyAccount>(gate_);
    request.budget = account.get();
    inner_->Start(std::move(request), [account, done = std::move(done)](
                                          Expected<std::string> reply) { done(std::move(reply)); });
  }

 private:
  std::unique_ptr<http::AsyncExchange> inner_;
  CallGate& gate_;
};

struct ListenAt {
  tcp::endpoint endpoint;
  std::string host;  // as URLs write it: "127.0.0.1", "[::1]"
  bool loopback = false;
};

// HOST:PORT with an IPv4 address, or [IPv6]:PORT.
Expected<ListenAt> ParseAddress(std::string_view text) {
  auto bad = [&] {
    return Fail("invalid --http address \"" + std::string(text.substr(0, 128)) +
                "\": want HOST:PORT with an IPv4 address or an [IPv6] one, e.g. 127.0.0.1:8080");
  };
  std::string_view host, port;
  bool bracketed = false;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return bad();
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    bracketed = true;
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad();
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || port.size() > 5 || ec != std::errc() || end != port.data() + port.size() ||
      number > 65535) {
    return bad();
  }
  beast::error_code parse;
  const net::ip::address address = net::ip::make_address(std::string(host), parse);
  if (parse || address.is_v6() != bracketed) return bad();
  ListenAt at;
  at.endpoint = tcp::endpoint(address, static_cast<unsigned short>(number));
  at.host = bracketed ? "[" + address.to_string() + "]" : address.to_string();
  at.loopback = address.is_loopback();
  return at;
}

struct Access {
  AccessMode mode = AccessMode::kLoopbackOnly;
  std::unique_ptr<ApiKeys> keys;
  size_t key_count = 0;
};

Expected<Access> SetUpAccess(std::string_view address, const FrontSettings& settings,
                             bool loopback) {
  Expected<AccessMode> mode = ChooseAccess(settings, address, loopback);
  if (!mode) return Fail(mode.error());
  Access access;
  access.mode = *mode;
  if (*mode == AccessMode::kKeys || (*mode == AccessMode::kOAuth && !settings.keys_file.empty())) {
    access.keys = std::make_unique<ApiKeys>(settings.keys_file);
    Expected<size_t> read = access.keys->Load();
    if (!read) return Fail("MCP_API_KEYS_FILE: " + read.error().text);
    access.key_count = *read;
  }
  return access;
}

// The settings, the address, the access and TLS, checked as serving needs
// them.
struct Plan {
  ListenAt at;
  Access access;
  ServerTls tls;  // no context: plain HTTP

  std::string Url(uint16_t port) const {
    return (tls.context ? "https://" : "http://") + at.host + ":" + std::to_string(port) + "/mcp";
  }
};

Expected<Plan> MakePlan(std::string_view address, const FrontSettings& settings) {
  if (!settings.error.empty()) return Fail(settings.error);
  Expected<ListenAt> at = ParseAddress(address);
  if (!at) return Fail(at.error());
  Expected<Access> access = SetUpAccess(address, settings, at->loopback);
  if (!access) return Fail(access.error());
  Plan plan{std::move(*at), std::move(*access), {}};
  if (!settings.tls_cert_file.empty()) {
    Expected<ServerTls> tls = MakeServerTls(settings.tls_cert_file, settings.tls_key_file);
    if (!tls) return Fail(tls.error());
    plan.tls = std::move(*tls);
  }
  return plan;
}

// The connection time limits; tests shorten them with
// ORVANE_TEST_CONNECTION_TIMES_MS="HEAD,BODY,IDLE" (milliseconds, each at
// least 1), which is no user setting.
ConnectionTimes TimesForTests() {
  ConnectionTimes times;
  const std::string text = platform::GetEnv("ORVANE_TEST_CONNECTION_TIMES_MS");
  if (text.empty()) return times;
  std::chrono::milliseconds* fields[] = {&times.head, &times.body, &times.idle};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::chrono::milliseconds* field : fields) {
    unsigned long ms = 0;
    const auto [next, ec] = std::from_chars(at, end, ms);
    if (ec != std::errc() || ms == 0 || ms > 3600000) return ConnectionTimes{};
    *field = std::chrono::milliseconds(ms);
    at = next;
    if (at == end) break;
    if (*at != ',') return ConnectionTimes{};
    ++at;
  }
  return times;
}

// GET requests for the issuer's metadata and keys over the exchange that
// |*exchange| points to when they are made.
oauth::Fetch FetchOver(http::AsyncExchange* const* exchange) {
  return [exchange](const std::string& url, oauth::FetchDone done) {
    http::Request request;
    request.url = url;
    request.headers["Accept"] = "application/json";
    (*exchange)->Start(std::move(request), std::move(done));
  };
}

// What discovery finds of |issuer| now, through the process's exchange:
// the issuer, the number of keys and their algorithms, or what failed.
Expected<std::string> DescribeIssuer(const std::string& issuer) {
  const oauth::Fetch fetch = [](const std::string& url, oauth::FetchDone done) {
    http::Request request;
    request.url = url;
    request.headers["Accept"] = "application/json";
    done(http::SystemExchange().Send(request));
  };
  Expected<oauth::Discovered> found = Fail("discovery did not end");
  oauth::Discover(fetch, issuer,
                  [&found](Expected<oauth::Discovered> result) { found = std::move(result); });
  if (!found) return Fail(found.error());
  std::string algorithms;
  for (const std::string& name : oauth::KeyAlgorithms(found->keys)) {
    algorithms += (algorithms.empty() ? "" : ", ") + name;
  }
  const size_t count = found->keys.keys().size();
  return "issuer " + issuer + ": " + std::to_string(count) + (count == 1 ? " key (" : " keys (") +
         algorithms + ")";
}

}  // namespace

Expected<std::string> DescribeHttpSettings(std::string_view address,
                                           const FrontSettings& settings) {
  Expected<Plan> plan = MakePlan(address, settings);
  if (!plan) return Fail(plan.error());
  std::string found = plan->Url(plan->at.endpoint.port()) + ", access " +
                      std::string(AccessModeName(plan->access.mode));
  if (plan->access.mode == AccessMode::kOAuth) {
    Expected<std::string> issuer = DescribeIssuer(settings.oauth_issuer);
    if (!issuer) return Fail("MCP_OAUTH_ISSUER: " + issuer.error().text);
    found += ", " + *issuer;
  }
  if (plan->access.keys) {
    found += ", " + std::to_string(plan->access.key_count) +
             (plan->access.key_count == 1 ? " key read" : " keys read");
  }
  if (plan->tls.context) found += ", TLS " + plan->tls.summary;
  return found;
}

int ServeHttp(std::string_view address, const FrontSettings& settings, mcp::Server& server,
              const ServeHooks& hooks) {
  Expected<Plan> plan = MakePlan(address, settings);
  if (!plan) {
    log::Plain(kProgram + plan.error().text);
    return 2;
  }

  // Every connection and every call to the Open API holds a descriptor.
  size_t max_connections = settings.max_connections;
  size_t max_calls = settings.max_calls;
  const uint64_t files = platform::RaiseOpenFileLimit();
  if (files < max_connections + max_calls + kSpareFiles) {
    const uint64_t room = files > 2 * kSpareFiles ? files - kSpareFiles : kSpareFiles;
    const double share =
        static_cast<double>(max_connections) / static_cast<double>(max_connections + max_calls);
    max_connections = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(room) * share));
    max_calls = std::max<size_t>(1, std::min<size_t>(max_calls, room - max_connections));
    log::Line("the limit on open files is too low for the connection and call bounds: both lowered",
              {{"open_files", std::to_string(files)},
               {"max_connections", std::to_string(max_connections)},
               {"max_calls", std::to_string(max_calls)}});
  }

  RouteRules rules;
  rules.loopback_listener = plan->at.loopback;
  rules.allowed_origins = settings.allowed_origins;
  rules.keys = plan->access.keys.get();
  rules.owner_tools = settings.expose_access_token;
  // The issuer's metadata and keys are fetched over the calls' exchange
  // (made below, before anything is fetched), off the network threads.
  http::AsyncExchange* issuer_exchange = nullptr;
  std::unique_ptr<oauth::IssuerKeys> issuer;
  if (plan->access.mode == AccessMode::kOAuth) {
    issuer =
        std::make_unique<oauth::IssuerKeys>(settings.oauth_issuer, FetchOver(&issuer_exchange));
    Expected<OAuthRules> oauth =
        MakeOAuthRules(issuer.get(), settings.public_url, settings.oauth_scopes);
    if (!oauth) {
      log::Plain(kProgram + oauth.error().text);
      return 2;
    }
    rules.oauth = std::move(*oauth);
  }
  Routes routes(server, std::move(rules));

  // Held by pointer: calls that outlive the drain keep them, and the
  // process then ends without waiting for them.
  auto gate = std::make_unique<CallGate>(max_calls, settings.max_buffered_bytes);
  auto front = std::make_unique<FrontState>(routes, *gate);
  front->tls = plan->tls.context.get();
  front->times = TimesForTests();
  // One event loop per thread, each with its own libcurl multi handle: a
  // connection stays on one loop, and its calls' exchanges run there too.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, kMaxThreads);
  std::vector<std::unique_ptr<net::io_context>> ios;
  std::vector<net::io_context*> loops;
  for (unsigned i = 0; i < threads; ++i) {
    ios.push_back(std::make_unique<net::io_context>(1));
    loops.push_back(ios.back().get());
  }
  // Open API connections kept open: as many as calls may be in flight.
  auto exchange =
      std::make_unique<GatedExchange>(http::NewCurlMultiExchange(loops, max_calls), *gate);
  issuer_exchange = exchange.get();
  if (hooks.attach) hooks.attach(*exchange);
  if (hooks.charge_sync_replies) {
    hooks.charge_sync_replies([gate = gate.get()]() -> std::unique_ptr<http::ReplyBudget> {
      return std::make_unique<ReplyAccount>(*gate);
    });
  }
  server.Prepare();
  auto listener = std::make_shared<Listener>(loops, *front, max_connections);
  Expected<uint16_t> port = listener->Open(plan->at.endpoint);
  if (!port) {
    log::Plain(kProgram + port.error().text);
    return 1;
  }

  if (hooks.announce) hooks.announce();
  if (plan->access.mode == AccessMode::kUnauthenticated) {
    log::Line(
        "MCP_ALLOW_UNAUTHENTICATED=1: /mcp is served to anyone who reaches this address, "
        "without a key; only the network guards it");
  }
  log::Line("listening on " + plan->Url(*port));
  if (issuer) issuer->Start();

  platform::EndOnSecondStopRequest();
  // A stop lets the calls in flight finish, those waiting for the token too.
  platform::LetCallsFinishThroughStop();
  listener->Run();
  // A call waiting for the token holds no operation of the io_contexts: the
  // guards keep their threads running for what such calls post.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> runners;
  for (net::io_context* io : loops) {
    work.push_back(net::make_work_guard(*io));
    runners.emplace_back([io] { RunEventLoop(*io); });
  }

  while (!platform::WaitForStopRequest(std::chrono::seconds(1))) {
  }
  // The drain: no new connection, /readyz 503, the calls in flight
  // answered, the connections closed as they fall idle.
  const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
  routes.StartDraining();
  listener->Stop();
  front->Drain();
  bool drained = gate->WaitIdle(deadline);
  while (drained && front->Open() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      drained = false;
      break;
    }
    front->Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const Error stopped{ErrorKind::kStopped, std::string(messages::kContextCanceled)};
  if (!drained) {
    log::Line("calls were still running when the time to finish them ran out");
    if (hooks.ended) hooks.ended(stopped);
    std::_Exit(0);
  }
  work.clear();
  for (net::io_context* io : loops) io->stop();
  for (std::thread& t : runners) t.join();
  if (hooks.charge_sync_replies) hooks.charge_sync_replies({});
  listener.reset();
  exchange.reset();
  // No session is left and no call in flight: what each io_context still
  // holds is its own.
  ios.clear();
  front.reset();
  gate.reset();
  if (hooks.ended) hooks.ended(stopped);
  return 0;
}

}  // namespace orvane::remote
