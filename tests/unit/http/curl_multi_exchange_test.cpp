// The asynchronous exchange: the synchronous exchange's behaviours, each run
// over both, many exchanges in flight at once on one event-loop thread, and
// the connections a loop keeps, and the exchange over several event loops,
// each on a thread of its own.

#include "http/curl_multi_exchange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/exchange.h"
#include "support/delayed_peer.h"
#include "support/raw_peer.h"
#include "support/stub_openapi.h"

namespace orvane::http {
namespace {

using testing::RecordedRequest;
using testing::StubOpenApi;
using testing::StubReply;

// The body, or the failure's text in angle brackets.
std::string Shown(const Expected<std::string>& result) {
  return result ? *result : "<" + result.error().text + ">";
}

// Runs exchanges on an asynchronous exchange of its own, its event loop on
// the calling thread, one exchange at a time, as Exchange::Send would.
class AsyncRunner {
 public:
  AsyncRunner() : exchange_(NewCurlMultiExchange(io_)) {}

  Expected<std::string> Send(const Request& request) {
    std::optional<Expected<std::string>> result;
    int calls = 0;
    exchange_->Start(request, [&](Expected<std::string> r) {
      ++calls;
      result = std::move(r);
    });
    // Never called from inside Start.
    EXPECT_EQ(calls, 0);
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!result && std::chrono::steady_clock::now() < deadline) {
      io_.run_one_for(std::chrono::milliseconds(100));
    }
    // Nothing more to come for this exchange: exactly one call.
    io_.poll();
    EXPECT_EQ(calls, 1);
    if (!result) return Fail("no outcome within 60 s");
    return std::move(*result);
  }

 private:
  boost::asio::io_context io_;
  std::unique_ptr<AsyncExchange> exchange_;
};

// The two exchanges, under test side by side.
struct Exchanger {
  const char* name;
  std::function<Expected<std::string>(const Request&)> send;
};

std::vector<Exchanger> BothExchanges(AsyncRunner& async) {
  return {
      {"sync", [](const Request& r) { return SystemExchange().Send(r); }},
      {"async", [&async](const Request& r) { return async.Send(r); }},
  };
}

// Each behaviour of an exchange, against one scripted stub, gives the same
// outcome over the synchronous and the asynchronous exchange.
TEST(CurlMultiExchange, BehavesAsTheSynchronousExchange) {
  StubOpenApi stub(0);
  const std::string base = stub.base_url();
  const std::string big(kMaxReplyBytes + 1, 'x');
  stub.Reply("/ok", StubReply(R"({"code":0})"));
  stub.Reply("/echo", [](const RecordedRequest& r) { return StubReply("got " + r.body); });
  stub.Reply("/here", StubReply(R"({"code":0,"here":true})"));
  stub.Reply("/moved", [&](const RecordedRequest&) {
    StubReply r(R"({"code":302})", 302);
    r.headers.emplace_back("Location", base + "here");
    return r;
  });
  const std::string elsewhere = "http://localhost:" + std::to_string(stub.port()) + "/here";
  stub.Reply("/away", [&](const RecordedRequest&) {
    StubReply r("", 302);
    r.headers.emplace_back("Location", elsewhere);
    return r;
  });
  stub.Reply("/big", [&](const RecordedRequest&) { return StubReply(big); });
  stub.Reply("/br", StubReply(R"({"code":0,"packed":true})", 200, "", true));
  stub.Reply("/slow", StubReply(R"({"code":0})", 200, "", false, 5000));

  const struct {
    const char* name;
    Method method;
    const char* path;
    std::string body;
    Headers headers;
    std::chrono::milliseconds time_limit;
    std::string reply;                   // the body, or "<error>"; for a time-out only the prefix
    bool timed_out;                      // the reply starts with |reply| and names the time-out
    std::map<std::string, size_t> seen;  // requests that reach each path
  } cases[] = {
      {"success", Method::kGet, "/ok", "", {}, kTimeLimit, R"({"code":0})", false, {{"/ok", 1}}},
      {"a POST's body",
       Method::kPost,
       "/echo",
       R"({"a":1})",
       {{"content-type", "application/json"}},
       kTimeLimit,
       R"(got {"a":1})",
       false,
       {{"/echo", 1}}},
      {"a redirect within the origin",
       Method::kGet,
       "/moved",
       "",
       {},
       kTimeLimit,
       R"({"code":0,"here":true})",
       false,
       {{"/moved", 1}, {"/here", 1}}},
      {"a redirect to another origin",
       Method::kGet,
       "/away",
       "",
       {},
       kTimeLimit,
       "<GET \"" + base + "away\": redirect to another origin refused: " + elsewhere + ">",
       false,
       {{"/away", 1}, {"/here", 0}}},
      {"a header that cannot travel",
       Method::kGet,
       "/ok",
       "",
       {{"x-a", "a\r\nInjected: 1"}},
       kTimeLimit,
       "<GET \"" + base + "ok\": invalid header field value for \"X-A\">",
       false,
       {{"/ok", 0}}},
      {"a Brotli body",
       Method::kGet,
       "/br",
       "",
       {},
       kTimeLimit,
       R"({"code":0,"packed":true})",
       false,
       {{"/br", 1}}},
      {"a reply over the limit",
       Method::kGet,
       "/big",
       "",
       {},
       kTimeLimit,
       "<GET \"" + base + "big\": reply body larger than 33554432 bytes>",
       false,
       {{"/big", 1}}},
      {"the time limit",
       Method::kGet,
       "/slow",
       "",
       {},
       std::chrono::milliseconds(300),
       "<GET \"" + base + "slow\": ",
       true,
       {{"/slow", 1}}},
  };
  AsyncRunner async;
  for (const Exchanger& exchange : BothExchanges(async)) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(exchange.name) + ": " + c.name);
      stub.ClearRequests();
      Request request{c.method,  base + (c.path + 1), c.body,
                      c.headers, c.time_limit,        Redirects::kSameOrigin};
      const auto start = std::chrono::steady_clock::now();
      const std::string got = Shown(exchange.send(request));
      const auto took = std::chrono::steady_clock::now() - start;
      if (c.timed_out) {
        EXPECT_EQ(got.rfind(c.reply, 0), 0u) << got;
        EXPECT_NE(got.find("timed out after"), std::string::npos) << got;
        EXPECT_GE(took, c.time_limit - std::chrono::milliseconds(10));
        EXPECT_LT(took, std::chrono::seconds(2));
      } else {
        EXPECT_EQ(got, c.reply);
      }
      for (const auto& [path, count] : c.seen) {
        EXPECT_EQ(stub.requests_to(path).size(), count) << path;
      }
      // The handles are reused from case to case: each request goes out as
      // its own, nothing carried over from the one before.
      for (const RecordedRequest& seen : stub.requests()) {
        EXPECT_EQ(seen.method, MethodName(c.method)) << seen.path;
        EXPECT_EQ(seen.body, c.body) << seen.path;
        EXPECT_EQ(seen.headers.count("content-type"), c.headers.count("content-type")) << seen.path;
        EXPECT_EQ(seen.headers.count("expect"), 0u) << seen.path;
      }
    }
  }
}

// A kept-alive connection that closes after the request, before any answer:
// the exchange fails as "Empty reply from server" and the peer sees the
// request once, over either exchange.
TEST(CurlMultiExchange, AConnectionClosedBeforeTheReplyIsNotResent) {
  const std::string ok = R"({"code":0})";
  AsyncRunner async;
  for (const Exchanger& exchange : BothExchanges(async)) {
    SCOPED_TRACE(exchange.name);
    std::mutex mu;
    std::vector<std::string> seen;
    // Answers every request and keeps the connection, but for the second it
    // sees, after which it closes the connection unanswered.
    testing::RawPeer peer(0, [&](int fd) {
      for (;;) {
        const std::string request = testing::ReadHttpRequest(fd, 5000);
        if (request.empty()) return true;
        {
          std::lock_guard<std::mutex> lock(mu);
          seen.push_back(request);
          if (seen.size() == 2) return true;
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ok.size()) + "\r\n\r\n" + ok;
        if (!testing::WriteAll(fd, answer)) return true;
      }
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
    Request first{Method::kGet, base + "/first", "", {}, kTimeLimit, Redirects::kSameOrigin};
    ASSERT_EQ(Shown(exchange.send(first)), ok);
    Request cut{Method::kPost, base + "/cut", "{}", {}, kTimeLimit, Redirects::kSameOrigin};
    EXPECT_EQ(Shown(exchange.send(cut)), "<POST \"" + base + "/cut\": Empty reply from server>");
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rfind("GET /first ", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1].rfind("POST /cut ", 0), 0u) << seen[1];
  }
}

// 1,000 exchanges started at once from one event-loop thread all wait on the
// peer together: the thread count does not bound what is in flight.
TEST(CurlMultiExchange, OneThreadKeepsAThousandExchangesInFlight) {
  constexpr int kExchanges = 1000;
  ASSERT_TRUE(testing::RaiseOpenFileLimit(kExchanges)) << "cannot raise the open file limit";
  // Each request answered after 1 s, with its path as the body.
  testing::DelayedPeer peer(0, [](const std::string& path) {
    return testing::DelayedReply{std::chrono::milliseconds(1000), path};
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());

  boost::asio::io_context io;
  std::unique_ptr<AsyncExchange> exchange = NewCurlMultiExchange(io);
  std::vector<std::optional<Expected<std::string>>> results(kExchanges);
  std::vector<int> calls(kExchanges, 0);
  int completed = 0;
  for (int i = 0; i < kExchanges; ++i) {
    Request request;
    request.url = base + "/n/" + std::to_string(i);
    exchange->Start(request, [&, i](Expected<std::string> result) {
      ++calls[static_cast<size_t>(i)];
      results[static_cast<size_t>(i)] = std::move(result);
      ++completed;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (completed < kExchanges && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(std::chrono::milliseconds(100));
  }
  io.poll();

  RecordProperty("most_in_flight", peer.most_in_flight());
  EXPECT_GE(peer.most_in_flight(), 900);
  ASSERT_EQ(completed, kExchanges);
  int wrong = 0;
  for (int i = 0; i < kExchanges; ++i) {
    const auto n = static_cast<size_t>(i);
    const std::string want = "/n/" + std::to_string(i);
    if (calls[n] != 1 || !results[n] || Shown(*results[n]) != want) {
      if (++wrong <= 5) {
        ADD_FAILURE() << i << ": " << calls[n] << " calls, "
                      << (results[n] ? Shown(*results[n]) : "no outcome");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(peer.requests(), kExchanges);
}

// Over several event loops, each run by a thread of its own: an exchange
// started on a loop's thread (on a strand of it, as a connection's handlers
// run) is driven by that loop and ends on that thread,
// so a call never crosses threads; those started on any other thread are
// spread over every loop. Each ends once, with its own answer.
TEST(CurlMultiExchange, AnExchangeStaysOnTheLoopThreadThatStartedIt) {
  constexpr size_t kLoops = 4;
  constexpr size_t kEach = 25;
  testing::DelayedPeer peer(0, [](const std::string& path) {
    return testing::DelayedReply{std::chrono::milliseconds(0), path};
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());

  std::vector<std::unique_ptr<boost::asio::io_context>> ios;
  std::vector<boost::asio::io_context*> loops;
  for (size_t i = 0; i < kLoops; ++i) {
    ios.push_back(std::make_unique<boost::asio::io_context>(1));
    loops.push_back(ios.back().get());
  }
  std::unique_ptr<AsyncExchange> exchange = NewCurlMultiExchange(loops, 64);
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::vector<std::thread::id> loop_thread;
  for (boost::asio::io_context* io : loops) {
    work.push_back(boost::asio::make_work_guard(*io));
    threads.emplace_back([io] { io->run(); });
    loop_thread.push_back(threads.back().get_id());
  }

  struct Outcome {
    int calls = 0;
    std::string reply;
    std::thread::id ended_on;
  };
  std::mutex mu;
  std::condition_variable ended_cv;
  std::map<std::string, Outcome> outcomes;
  size_t ended = 0;
  auto start = [&](const std::string& path) {
    Request request;
    request.url = base + path;
    exchange->Start(request, [&, path](Expected<std::string> result) {
      std::lock_guard<std::mutex> lock(mu);
      Outcome& o = outcomes[path];
      ++o.calls;
      o.reply = Shown(result);
      o.ended_on = std::this_thread::get_id();
      ++ended;
      ended_cv.notify_all();
    });
  };
  auto on_loop = [](size_t i, size_t k) {
    return "/loop/" + std::to_string(i) + "/" + std::to_string(k);
  };
  auto elsewhere = [](size_t k) { return "/elsewhere/" + std::to_string(k); };
  // Each started on a strand of a loop, as a connection's handlers run.
  for (size_t i = 0; i < kLoops; ++i) {
    boost::asio::post(boost::asio::make_strand(*loops[i]), [&, i] {
      for (size_t k = 0; k < kEach; ++k) start(on_loop(i, k));
    });
  }
  for (size_t k = 0; k < kLoops * kEach; ++k) start(elsewhere(k));
  {
    std::unique_lock<std::mutex> lock(mu);
    ended_cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended == 2 * kLoops * kEach; });
  }
  work.clear();
  for (boost::asio::io_context* io : loops) io->stop();
  for (std::thread& t : threads) t.join();

  ASSERT_EQ(ended, 2 * kLoops * kEach);
  for (size_t i = 0; i < kLoops; ++i) {
    for (size_t k = 0; k < kEach; ++k) {
      const Outcome& o = outcomes[on_loop(i, k)];
      EXPECT_EQ(o.calls, 1) << on_loop(i, k);
      EXPECT_EQ(o.reply, on_loop(i, k));
      EXPECT_EQ(o.ended_on, loop_thread[i]) << on_loop(i, k) << " ended on another loop's thread";
    }
  }
  std::set<std::thread::id> spread;
  for (size_t k = 0; k < kLoops * kEach; ++k) {
    const Outcome& o = outcomes[elsewhere(k)];
    EXPECT_EQ(o.calls, 1) << elsewhere(k);
    EXPECT_EQ(o.reply, elsewhere(k));
    spread.insert(o.ended_on);
  }
  EXPECT_EQ(spread, std::set<std::thread::id>(loop_thread.begin(), loop_thread.end()));
  EXPECT_EQ(peer.requests(), static_cast<int>(2 * kLoops * kEach));
  exchange.reset();
  ios.clear();
}

// A multi loop keeps the connections it opened while fewer calls are in
// flight: after a burst of calls and a few one at a time, the next burst of
// as many finds every connection of the first still open.
TEST(CurlMultiExchange, KeepsItsConnectionsWhileFewerCallsAreInFlight) {
  constexpr int kBurst = 20;
  // Answers each request on a kept-alive connection after 100 ms, so that a
  // burst needs a connection per call.
  testing::RawPeer peer(0, [](int fd) {
    for (;;) {
      if (testing::ReadHttpRequest(fd, 5000).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return true;
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";

  boost::asio::io_context io;
  std::unique_ptr<AsyncExchange> exchange = NewCurlMultiExchange(io);
  int wrong = 0;
  // Starts |n| exchanges at once and runs the loop until all have ended.
  auto run = [&](int n) {
    int ended = 0;
    for (int i = 0; i < n; ++i) {
      Request request;
      request.url = url;
      exchange->Start(request, [&](Expected<std::string> result) {
        if (Shown(result) != "ok") ++wrong;
        ++ended;
      });
    }
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ended < n && std::chrono::steady_clock::now() < deadline) {
      io.run_one_for(std::chrono::milliseconds(100));
    }
    return ended == n;
  };
  ASSERT_TRUE(run(kBurst));
  EXPECT_EQ(peer.connections(), kBurst);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(run(1));
  ASSERT_TRUE(run(kBurst));
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(peer.connections(), kBurst) << "connections were closed and opened again";
}

}  // namespace
}  // namespace orvane::http
