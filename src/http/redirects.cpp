// The redirect driver shared by every platform's exchange.
#include "http/redirects.h"

#include <string>
#include <utility>

#include "http/exchange_rules.h"
#include "http/url.h"

namespace orvane::http {

RedirectWalk::RedirectWalk(const Request& request)
    : request_(request),
      follow_(request.redirects != Redirects::kNone),
      deadline_(Clock::now() + request.time_limit),
      hop_url_(&request.url),
      hop_method_(request.method) {}

void RedirectWalk::FailWith(std::string_view what) {
  result_.emplace(orvane::Fail(DescribeFailure(MethodName(request_.method), request_.url, what)));
}

void RedirectWalk::FailTimedOut() {
  FailWith("timed out after " + std::to_string(request_.time_limit.count()) + " milliseconds");
}

std::optional<HopRequest> RedirectWalk::Next() {
  if (result_) return std::nullopt;
  // Every hop gets only what is left of the exchange's time.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  if (left.count() <= 0) {
    FailTimedOut();
    return std::nullopt;
  }
  reader_.emplace(kMaxReplyBytes, request_.budget);
  return HopRequest{*hop_url_, hop_method_, follow_, deadline_, left};
}

void RedirectWalk::Record(HopOutcome hop) {
  if (result_ || !reader_) return;
  if (hop.timed_out) return FailTimedOut();
  if (!hop.error.empty()) return FailWith(hop.error);
  if (!follow_ || !hop.target) {
    reader_->Finish();
    if (reader_->error()) return FailWith(*reader_->error());
    result_.emplace(reader_->TakeBody());
    return;
  }
  if (redirects_ == kMaxRedirects) {
    return FailWith("more than " + std::to_string(kMaxRedirects) + " redirects");
  }
  if (!SameOrigin(*hop_url_, *hop.target)) {
    return FailWith("redirect to another origin refused: " + *hop.target);
  }
  ++redirects_;
  // A POST may become a bodiless GET (MethodAfterRedirect).
  hop_method_ = MethodAfterRedirect(hop.status, hop_method_);
  target_ = std::move(*hop.target);
  hop_url_ = &target_;
}

Expected<std::string> SendFollowingRedirects(const Request& request, HopSender& sender) {
  RedirectWalk walk(request);
  while (const std::optional<HopRequest> hop = walk.Next()) {
    walk.Record(sender.Send(*hop, walk.reader()));
  }
  return walk.TakeResult();
}

}  // namespace orvane::http
