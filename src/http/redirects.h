#pragma once
// The redirect rules of an exchange, written once for every platform: the
// platform's exchange sends one hop (one request, one response); the driver
// here loops over hops and decides the rest: the hop limit (kMaxRedirects),
// the same-origin rule, the method after a redirect, the time each hop has
// left and the text of a time-out.

#include <chrono>
#include <optional>
#include <string>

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

// Sends |request| through |sender| hop by hop: follows redirects as
// |request.redirects| allows, at most kMaxRedirects, only within the origin,
// within |request.time_limit| for all hops together. The error reads
// `METHOD "URL": what`, with the request's own method and URL.
Expected<std::string> SendFollowingRedirects(const Request& request, HopSender& sender);

}  // namespace orvane::http
