// A stand-in for the Open API for the HTTP benchmarks (scripts/bench-http.sh):
// asynchronous (Boost.Beast), so that it is not what limits the servers under
// test at hundreds of connections, and so that 1,000 calls can wait on its
// delayed answers at once. Not a test.
//   POST /open/v1/access_token  a valid token, "bench-token", never delayed
//   GET  /open/v1/user_info     the account's envelope when the access_token
//                               header holds the token (a 40100 envelope
//                               otherwise), after --delay-ms
//   GET  /stats                 {"requests":N,"in_flight":N,"max_in_flight":N}
//                               of the user_info requests; ?reset=1 zeroes
//                               the count and the peak
// Usage: orvane_bench_upstream [--port N] [--delay-ms N] [--threads N]
// Prints "listening on 127.0.0.1:PORT" on standard output once it listens;
// serves until SIGTERM or SIGINT.

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/endpoints.h"
#include "support/stub_openapi.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr char kToken[] = "bench-token";
constexpr std::string_view kUserInfoPath = orvane::testing::PathOf("get_user_info");
constexpr char kUserInfo[] =
    R"({"code":0,"msg":"success","data":{"id":"bench","name":"Bench account",)"
    R"("custom_person_limit":10,"custom_person_nums":0,"video_create_limit":36000,)"
    R"("video_create_seconds":0},"trace_id":"bench"})";
constexpr char kRefused[] = R"({"code":40100,"msg":"invalid access_token","data":null})";
constexpr size_t kMaxBody = 64 * 1024;
constexpr std::chrono::seconds kIdleLimit{120};

// One instance is shared by the sessions on all threads. Each counter is atomic by itself, but the
// three are not read as one snapshot.
struct Stats {
  std::atomic<long long> requests{0};
  std::atomic<long long> in_flight{0};
  std::atomic<long long> max_in_flight{0};

  void Enter() {
    ++requests;
    // The value comes from the increment itself, so two requests entering at once see different
    // levels and the higher one is not missed.
    const long long now = ++in_flight;
    long long peak = max_in_flight.load();
    // A failed exchange reloads peak. With now 7 and peak 5, if another thread stores 8 first,
    // peak becomes 8 and the loop ends without lowering it.
    while (now > peak && !max_in_flight.compare_exchange_weak(peak, now)) {
    }
  }
  void Leave() { --in_flight; }
};

struct Config {
  int port = 0;
  int delay_ms = 0;
  int threads = 4;
};

// One connection, going round Read, Handle, Answer and back to Read. Each pending operation's
// handler holds a shared_ptr to the session, which keeps it alive; a handler that starts nothing
// more lets the last reference go, and the socket closes with it. The next operation starts only
// from the handler of the one before, so two handlers do not use the members at once.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Config& config, Stats& stats)
      : stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        config_(config),
        stats_(stats) {}

  // Call it only on a session already owned by a shared_ptr: shared_from_this throws otherwise, so
  // the constructor cannot start the reading.
  void Read() {
    request_ = {};
    // A parser serves a single message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    stream_.expires_after(kIdleLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       // On an error, such as a closed connection, the idle limit or a body over
                       // kMaxBody, the session ends without an answer.
                       if (!ec) self->Handle();
                     });
  }

 private:
  void Handle() {
    request_ = parser_->release();
    const std::string_view target(request_.target().data(), request_.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == orvane::testing::kTokenPath && request_.method() == http::verb::post) {
      Answer(http::status::ok, orvane::testing::TokenReply(
                                   kToken, static_cast<long long>(std::time(nullptr)) + 7200));
    } else if (path == "/stats") {
      if (target.find("reset=1") != std::string_view::npos) {
        stats_.requests = 0;
        // Requests still waiting on their delay stay in flight, so the peak restarts from them:
        // with 3 waiting it becomes 3, not 0.
        stats_.max_in_flight = stats_.in_flight.load();
      }
      Answer(http::status::ok,
             "{\"requests\":" + std::to_string(stats_.requests.load()) +
                 ",\"in_flight\":" + std::to_string(stats_.in_flight.load()) +
                 ",\"max_in_flight\":" + std::to_string(stats_.max_in_flight.load()) + "}");
    } else if (path == kUserInfoPath && request_.method() == http::verb::get) {
      // Counted before the token is looked at, so refused requests are in the figures too.
      stats_.Enter();
      const auto token = request_.find("access_token");
      const bool valid = token != request_.end() && token->value() == kToken;
      if (config_.delay_ms <= 0) {
        // Leaving before the answer is written means that a client holding its answer no longer
        // finds that request in flight.
        stats_.Leave();
        Answer(http::status::ok, valid ? kUserInfo : kRefused);
        return;
      }
      timer_.expires_after(std::chrono::milliseconds(config_.delay_ms));
      // The wait holds no thread, only this handler. Its error code is ignored so that Leave
      // matches Enter however the wait ends.
      timer_.async_wait([self = shared_from_this(), valid](beast::error_code) {
        self->stats_.Leave();
        self->Answer(http::status::ok, valid ? kUserInfo : kRefused);
      });
    } else {
      Answer(http::status::not_found, R"({"code":40400,"msg":"not found","data":null})");
    }
  }

  void Answer(http::status status, std::string body) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::content_type, "application/json");
    response->keep_alive(request_.keep_alive());
    response->body() = std::move(body);
    response->prepare_payload();
    // async_write keeps only a reference to the response, so the handler's shared_ptr must hold it
    // until the write is done.
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, size_t) {
                        if (ec || !response->keep_alive()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->Read();
                      });
  }

  // Must stay declared before timer_, which is built from this stream's executor.
  beast::tcp_stream stream_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  const Config& config_;
  Stats& stats_;
};

// Keeps one accept pending by calling itself from the handler, after a failed accept too. The
// handler captures references to the caller's objects, which must outlive the io_context's run.
void Accept(tcp::acceptor& acceptor, const Config& config, Stats& stats) {
  acceptor.async_accept([&](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Session>(std::move(socket), config, stats)->Read();
    if (acceptor.is_open()) Accept(acceptor, config, stats);
  });
}

int Number(const char* text, int low, int high) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Refuses empty text, trailing characters ("80x" stops at the x) and values out of range; strtol
  // clamps an overflowing number, which then fails the range check.
  if (end == text || *end != '\0' || value < low || value > high) {
    std::fprintf(stderr, "orvane_bench_upstream: \"%s\" is not a number from %d to %d\n", text, low,
                 high);
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--port") {
      config.port = Number(argv[i + 1], 0, 65535);
    } else if (option == "--delay-ms") {
      config.delay_ms = Number(argv[i + 1], 0, 60000);
    } else if (option == "--threads") {
      config.threads = Number(argv[i + 1], 1, 64);
    } else {
      std::fprintf(stderr, "orvane_bench_upstream: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  // An even argc means an option without its value: "--port" alone gives 2, and the loop above
  // never looks at it.
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: orvane_bench_upstream [--port N] [--delay-ms N] [--threads N]\n");
    return 2;
  }

  net::io_context ioc(config.threads);
  tcp::acceptor acceptor(ioc);
  const tcp::endpoint at(net::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(config.port));
  beast::error_code ec;
  acceptor.open(at.protocol(), ec);
  // Has to come before bind to have an effect there. Each step runs only if the one before
  // succeeded, so ec keeps the first failure.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "orvane_bench_upstream: cannot listen on port %d: %s\n", config.port,
                 ec.message().c_str());
    return 1;
  }
  Stats stats;
  // Queued before run, which would return at once if it had no work.
  Accept(acceptor, config, stats);
  net::signal_set signals(ioc, SIGTERM, SIGINT);
  signals.async_wait([&](beast::error_code, int) { ioc.stop(); });
  // The port is read back from the socket because with port 0 the system picks it. The flush below
  // matters when output is a pipe, where the line would otherwise stay buffered.
  std::printf("listening on 127.0.0.1:%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);

  std::vector<std::thread> threads;
  // Starts at 1 because the main thread runs the loop too: 4 threads means 3 started here.
  for (int i = 1; i < config.threads; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (std::thread& t : threads) t.join();
  return 0;
}
