// The HTTP exchange over libcurl: one handle per thread, each hop run to its
// end on the calling thread (curl_transfer).
#include <curl/curl.h>

#include <string>

#include "http/curl_hop.h"
#include "http/curl_transfer.h"
#include "http/exchange.h"
#include "http/exchange_rules.h"
#include "http/redirects.h"
#include "messages.h"

namespace orvane::http {
namespace {

// The calling thread's easy handle, made on first use and kept until the
// thread ends, with the options of every request set once: libcurl's
// per-handle set-up, and the parsing and copying of those options, are done
// once per thread rather than once per request. nullptr when it cannot be
// made; a later call tries again.
CURL* ThreadEasy() {
  thread_local EasyHandle easy;
  if (!easy) easy = NewEasyHandle();
  return easy.get();
}

// The hops of one exchange, each run to its end on the calling thread.
class ThreadHops final : public HopSender {
 public:
  explicit ThreadHops(CurlHops& hops) : hops_(hops) {}

  HopOutcome Send(const HopRequest& request, ReplyReader& reader) override {
    hops_.Begin(request, reader);
    return hops_.End(PerformTransfer(hops_.easy()));
  }

 private:
  CurlHops& hops_;
};

class CurlExchange final : public Exchange {
 public:
  Expected<std::string> Send(const Request& request) override;
};

}  // namespace

Exchange& SystemExchange() {
  static CurlExchange* const exchange = new CurlExchange();
  return *exchange;
}

Expected<std::string> CurlExchange::Send(const Request& request) {
  auto fail = [&](std::string_view what) {
    return Fail(DescribeFailure(MethodName(request.method), request.url, what));
  };

  // A failure here means the request cannot be built.
  Expected<HeaderLines> headers = RequestHeaderLines(request);
  if (!headers) return fail(headers.error().text);

  CURL* const h = ThreadEasy();
  if (h == nullptr) return fail(messages::kNoClientHandle);
  CurlHops hops(h, std::move(*headers), request.body);
  ThreadHops sender(hops);
  return SendFollowingRedirects(request, sender);
}

}  // namespace orvane::http
