#pragma once
// The redirect rules of an exchange, written once for every platform and for
// the synchronous and asynchronous exchanges alike: the platform's exchange
// sends one hop (one request, one response); the walk here decides the rest: the hop limit
// (kMaxRedirects), the same-origin rule, the method after a redirect, the time each hop has left
// and the text of a time-out.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "http/exchange.h"
#include "http/reply_reader.h"
#include "result.h"

namespace orvane::http {

using Clock = std::chrono::steady_clock;

// What one hop is asked to do.
struct HopRequest {
  const std::string& url;
  Method method = Method::kGet;
  bool follow = true;  // redirects are followed: a redirect's body is dropped
  Clock::time_point deadline = {};
  std::chrono::milliseconds left{0};  // what is left of the exchange's time, more than 0
};

// What one hop ended with.
struct HopOutcome {
  // Why the hop failed; empty when it did not (or when it only timed out).
  std::string error = {};
  // The hop ran out of the exchange's time: the driver writes the failure.
  bool timed_out = false;
  long status = 0;  // the response's status
  // Where the response leads, absolute, when it is a redirect to follow
  // (only asked for when |follow|); nullopt when it is the reply.
  std::optional<std::string> target = {};
};

// One platform's single exchange: sends one request and reads its response,
// the head and, unless it is a redirect to follow, the body into |reader|.
class HopSender {
 public:
  virtual HopOutcome Send(const HopRequest& hop, ReplyReader& reader) = 0;

 protected:
  ~HopSender() = default;
};

// The decisions of one exchange, hop by hop, for a driver that sends the hops
// itself, in a loop or from a chain of callbacks: Next() gives the hop to
// send, Record() takes what it ended with, until Next() gives none and
// TakeResult() the exchange's outcome. It follows redirects as
// |request.redirects| allows, at most kMaxRedirects, only within the origin,
// within |request.time_limit| for all hops together (counted from its
// construction). The error reads `METHOD "URL": what`, with the request's own
// method and URL.
class RedirectWalk {
 public:
  // Starts the walk of |request|, which must outlive it.
  explicit RedirectWalk(const Request& request);
  RedirectWalk(const RedirectWalk&) = delete;
  RedirectWalk& operator=(const RedirectWalk&) = delete;

  // The hop to send now, with a fresh reader() for its response; nullopt once
  // the exchange is over (TakeResult() then gives its outcome). The hop's URL
  // stays valid until the next call of Record() or Next().
  std::optional<HopRequest> Next();
  // The reader of the hop that Next() gave.
  ReplyReader& reader() { return *reader_; }
  // What the hop that Next() gave ended with, its response read into reader().
  void Record(HopOutcome hop);
  // True once the exchange is over.
  bool done() const { return result_.has_value(); }
  // The reply body or the failure; only once done().
  Expected<std::string> TakeResult() { return std::move(*result_); }

 private:
  void FailWith(std::string_view what);
  void FailTimedOut();

  const Request& request_;
  const bool follow_;
  const Clock::time_point deadline_;
  // The URL of the hop: the request's own, then each redirect's target.
  const std::string* hop_url_;
  std::string target_;
  Method hop_method_;
  int redirects_ = 0;  // followed so far
  std::optional<ReplyReader> reader_;
  std::optional<Expected<std::string>> result_;
};

// Sends |request| through |sender| hop by hop, as RedirectWalk decides.
Expected<std::string> SendFollowingRedirects(const Request& request, HopSender& sender);

}  // namespace orvane::http
