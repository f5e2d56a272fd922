// The asynchronous exchange: libcurl's multi socket interface driven by a
// Boost.Asio event loop. libcurl names the sockets it waits on and its next
// time-out; the loop waits on exactly those (async_wait on each socket, a
// steady_timer for the time-out) and hands back what woke it. Every libcurl
// call is made on one strand; each exchange's hops follow one another
// through RedirectWalk, each on the exchange's own easy handle (CurlHops).
#include "http/curl_multi_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "http/curl_hop.h"
#include "http/exchange_rules.h"
#include "http/redirects.h"
#include "messages.h"
#include "platform/unique_handle.h"

namespace orvane::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using MultiHandle = platform::UniqueHandle<CURLM*, nullptr, &curl_multi_cleanup>;

// The most idle easy handles kept for reuse; the handle of an exchange that
// ends while this many are idle is cleaned up.
constexpr size_t kMaxIdleHandles = 1024;
// The most connections a multi handle keeps open unless told otherwise.
// libcurl's own bound is 4 times the transfers in flight at the moment, so a
// loop whose calls ebb for an instant would close the connections it is
// about to need again.
constexpr size_t kMaxConnections = 256;

// One exchange in flight: its request, its callback, its walk over the hops
// and the easy handle its hops run on.
struct Transfer {
  Transfer(Request r, ExchangeDone d) : request(std::move(r)), done(std::move(d)), walk(request) {}
  Request request;
  ExchangeDone done;
  RedirectWalk walk;
  EasyHandle easy;
  std::optional<CurlHops> hops;  // declared after |easy|: it forgets the request on it first
  bool added = false;            // |easy| is in the multi handle
};

// A socket libcurl waits on, and what for. Kept alive by the waits on it, so
// a wait that completes after libcurl dropped the socket finds it marked.
struct Watch {
  Watch(asio::io_context& io, curl_socket_t fd) : descriptor(io), fd(fd) {}
  asio::posix::stream_descriptor descriptor;  // never closes |fd|: libcurl owns it
  curl_socket_t fd;
  int what = 0;          // CURL_POLL_IN and CURL_POLL_OUT bits
  bool reading = false;  // a wait for readability is pending
  bool writing = false;  // a wait for writability is pending
  bool removed = false;  // libcurl no longer uses the socket
};

// The multi handle and everything it waits on. Every member is used on the
// strand only; each pending wait holds the loop alive.
class Loop final : public std::enable_shared_from_this<Loop> {
 public:
  // A loop on |io| that keeps at most |max_connections| connections open.
  Loop(asio::io_context& io, size_t max_connections)
      : io_(io), strand_(asio::make_strand(io)), timer_(io) {
    PrepareCurl();
    multi_.reset(curl_multi_init());
    if (!multi_) return;
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &Loop::OnSocket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &Loop::OnTimer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(max_connections));
  }

  // Ends what is still in flight without calling back: only when nothing of
  // the loop's can run any more (the event loop is gone).
  ~Loop() {
    closing_ = true;
    for (auto& [t, owned] : transfers_) {
      if (t->added) curl_multi_remove_handle(multi_.get(), t->easy.get());
      t->hops.reset();
    }
    transfers_.clear();
    for (auto& [fd, watch] : watches_) Forget(*watch);
    watches_.clear();
    multi_.reset();  // while the timer its callback may reach is still there
  }

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  const asio::strand<asio::io_context::executor_type>& strand() const { return strand_; }
  // Whether the calling thread is running the loop's event loop.
  bool Here() const { return io_.get_executor().running_in_this_thread(); }

  // Begins |owned|'s first hop, or ends it when it cannot be sent. On the
  // strand.
  void Launch(std::unique_ptr<Transfer> owned) {
    Transfer* const t = owned.get();
    transfers_.emplace(t, std::move(owned));
    Expected<HeaderLines> headers = RequestHeaderLines(t->request);
    if (!headers) return Finish(t, Failure(t->request, headers.error().text));
    if (!idle_.empty()) {
      t->easy = std::move(idle_.back());
      idle_.pop_back();
    } else if (multi_) {
      t->easy = NewEasyHandle(Connections::kMulti);
    }
    if (!t->easy) return Finish(t, Failure(t->request, messages::kNoClientHandle));
    t->hops.emplace(t->easy.get(), std::move(*headers), t->request.body);
    NextHop(t);
  }

 private:
  static Expected<std::string> Failure(const Request& request, std::string_view what) {
    return Fail(DescribeFailure(MethodName(request.method), request.url, what));
  }

  // libcurl's callbacks, called only from inside the loop's libcurl calls.
  static int OnSocket(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept {
    try {
      static_cast<Loop*>(user)->SetWatch(fd, what);
      return 0;
    } catch (...) {
      return -1;  // out of memory: libcurl fails the transfers on it
    }
  }
  static int OnTimer(CURLM*, long timeout_ms, void* user) noexcept {
    try {
      static_cast<Loop*>(user)->SetTimer(timeout_ms);
      return 0;
    } catch (...) {
      return -1;
    }
  }

  // libcurl waits on |fd| for |what| from now on.
  void SetWatch(curl_socket_t fd, int what) {
    auto it = watches_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it == watches_.end()) return;
      Forget(*it->second);
      watches_.erase(it);
      return;
    }
    if (closing_) return;
    if (it == watches_.end()) {
      auto watch = std::make_shared<Watch>(io_, fd);
      error_code ec;
      watch->descriptor.assign(fd, ec);
      // A socket that cannot be watched leaves its transfer to its time-out.
      if (ec) return;
      it = watches_.emplace(fd, std::move(watch)).first;
    }
    it->second->what = what;
    Arm(it->second);
  }

  // Stops watching: the pending waits end as cancelled, the socket stays open.
  static void Forget(Watch& watch) {
    watch.removed = true;
    error_code ec;
    watch.descriptor.cancel(ec);
    watch.descriptor.release();
  }

  // Starts the waits libcurl wants of |watch| that are not pending yet.
  void Arm(const std::shared_ptr<Watch>& watch) {
    using Wait = asio::posix::stream_descriptor::wait_type;
    const auto wait = [this, &watch](Wait type, int event) {
      watch->descriptor.async_wait(
          type, asio::bind_executor(
                    strand_, [self = shared_from_this(), watch, event](const error_code& ec) {
                      self->OnReady(watch, event, ec);
                    }));
    };
    if ((watch->what & CURL_POLL_IN) && !watch->reading) {
      watch->reading = true;
      wait(Wait::wait_read, CURL_CSELECT_IN);
    }
    if ((watch->what & CURL_POLL_OUT) && !watch->writing) {
      watch->writing = true;
      wait(Wait::wait_write, CURL_CSELECT_OUT);
    }
  }

  // A wait on |watch| for |event| (CURL_CSELECT_IN or _OUT) ended with |ec|.
  void OnReady(const std::shared_ptr<Watch>& watch, int event, const error_code& ec) {
    (event == CURL_CSELECT_IN ? watch->reading : watch->writing) = false;
    if (watch->removed || ec == asio::error::operation_aborted) return;
    const int wanted = event == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if (watch->what & wanted) Act(watch->fd, ec ? CURL_CSELECT_ERR : event);
    if (!watch->removed) Arm(watch);
  }

  // libcurl's next time-out is |timeout_ms| from now; -1: none.
  void SetTimer(long timeout_ms) {
    if (timeout_ms < 0) {
      timer_.cancel();
      return;
    }
    if (closing_) return;
    timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    timer_.async_wait(
        asio::bind_executor(strand_, [self = shared_from_this()](const error_code& ec) {
          if (ec == asio::error::operation_aborted) return;
          self->Act(CURL_SOCKET_TIMEOUT, 0);
        }));
  }

  // Hands libcurl what woke the loop, then moves on every exchange whose
  // hop ended.
  void Act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_.get(), fd, events, &running);
    // Read all first: ending a hop changes the multi handle's messages.
    ended_.clear();
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg == CURLMSG_DONE)
        ended_.emplace_back(message->easy_handle, message->data.result);
    }
    for (const auto& [easy, code] : ended_) {
      char* user = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &user);
      auto* const t = reinterpret_cast<Transfer*>(user);
      curl_multi_remove_handle(multi_.get(), easy);
      if (t == nullptr || transfers_.count(t) == 0) continue;
      t->added = false;
      t->walk.Record(t->hops->End(code));
      NextHop(t);
    }
  }

  // Begins |t|'s next hop, or ends |t| when its walk is over.
  void NextHop(Transfer* t) {
    while (const std::optional<HopRequest> hop = t->walk.Next()) {
      t->hops->Begin(*hop, t->walk.reader());
      curl_easy_setopt(t->easy.get(), CURLOPT_PRIVATE, reinterpret_cast<char*>(t));
      if (curl_multi_add_handle(multi_.get(), t->easy.get()) == CURLM_OK) {
        t->added = true;
        return;
      }
      t->walk.Record(t->hops->End(CURLE_FAILED_INIT));
    }
    Finish(t, t->walk.TakeResult());
  }

  // Ends |t| with |result|: its handle back to the idle ones, its callback
  // posted to the event loop.
  void Finish(Transfer* t, Expected<std::string> result) {
    const auto it = transfers_.find(t);
    std::unique_ptr<Transfer> owned = std::move(it->second);
    transfers_.erase(it);
    if (owned->added) curl_multi_remove_handle(multi_.get(), owned->easy.get());
    owned->hops.reset();
    if (owned->easy) {
      curl_easy_setopt(owned->easy.get(), CURLOPT_PRIVATE, nullptr);
      if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(owned->easy));
    }
    asio::post(io_, [done = std::move(owned->done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  }

  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;
  MultiHandle multi_;  // declared first of the libcurl state: cleaned up last
  asio::steady_timer timer_;
  std::vector<EasyHandle> idle_;
  std::map<Transfer*, std::unique_ptr<Transfer>> transfers_;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::vector<std::pair<CURL*, CURLcode>> ended_;
  bool closing_ = false;
};

class CurlMultiExchange final : public AsyncExchange {
 public:
  CurlMultiExchange(std::span<asio::io_context* const> ios, size_t max_connections) {
    // Each loop its share of the connections, at least one.
    const size_t share = std::max<size_t>(1, (max_connections + ios.size() - 1) / ios.size());
    loops_.reserve(ios.size());
    for (asio::io_context* io : ios) loops_.push_back(std::make_shared<Loop>(*io, share));
  }

  void Start(Request request, ExchangeDone done) override {
    auto transfer = std::make_unique<Transfer>(std::move(request), std::move(done));
    const std::shared_ptr<Loop>& loop = Pick();
    asio::post(loop->strand(), [loop, transfer = std::move(transfer)]() mutable {
      loop->Launch(std::move(transfer));
    });
  }

 private:
  // The loop of the event loop the calling thread runs; from any other
  // thread, the loops in turn.
  const std::shared_ptr<Loop>& Pick() {
    if (loops_.size() == 1) return loops_.front();
    for (const std::shared_ptr<Loop>& loop : loops_) {
      if (loop->Here()) return loop;
    }
    return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
  }

  std::vector<std::shared_ptr<Loop>> loops_;
  std::atomic<size_t> next_{0};
};

}  // namespace

std::unique_ptr<AsyncExchange> NewCurlMultiExchange(boost::asio::io_context& io) {
  boost::asio::io_context* const one[] = {&io};
  return std::make_unique<CurlMultiExchange>(one, kMaxConnections);
}

std::unique_ptr<AsyncExchange> NewCurlMultiExchange(std::span<boost::asio::io_context* const> ios,
                                                    size_t max_connections) {
  return std::make_unique<CurlMultiExchange>(ios, max_connections);
}

}  // namespace orvane::http
