// The redirect driver shared by every platform's exchange.
#include "http/redirects.h"

#include <string>
#include <utility>

#include "http/exchange_rules.h"
#include "http/url.h"

namespace orvane::http {

Expected<std::string> SendFollowingRedirects(const Request& request, HopSender& sender) {
  const std::string_view method_name = MethodName(request.method);
  auto fail = [&](std::string_view what) {
    return Fail(DescribeFailure(method_name, request.url, what));
  };
  auto timed_out = [&] {
    return fail("timed out after " + std::to_string(request.time_limit.count()) + " milliseconds");
  };

  const bool follow = request.redirects != Redirects::kNone;
  // The URL of the hop: the request's own, then each redirect's target.
  const std::string* hop_url = &request.url;
  std::string target;
  Method hop_method = request.method;
  const Clock::time_point deadline = Clock::now() + request.time_limit;
  for (int redirects = 0;; ++redirects) {
    // Every hop gets only what is left of the exchange's time.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return timed_out();
    ReplyReader reader;
    HopOutcome hop = sender.Send(HopRequest{*hop_url, hop_method, follow, deadline, left}, reader);
    if (hop.timed_out) return timed_out();
    if (!hop.error.empty()) return fail(hop.error);
    if (!follow || !hop.target) {
      reader.Finish();
      if (reader.error()) return fail(*reader.error());
      return reader.TakeBody();
    }
    if (redirects == kMaxRedirects) {
      return fail("more than " + std::to_string(kMaxRedirects) + " redirects");
    }
    if (!SameOrigin(*hop_url, *hop.target)) {
      return fail("redirect to another origin refused: " + *hop.target);
    }
    // A POST may become a bodiless GET (MethodAfterRedirect).
    hop_method = MethodAfterRedirect(hop.status, hop_method);
    target = std::move(*hop.target);
    hop_url = &target;
  }
}

}  // namespace orvane::http
