#pragma once
// The Open API client: one per process. Every call to the Open API builds
// the request for an endpoint (Prepare), sends it through an HTTP exchange
// and checks the reply's envelope and payload: Send waits on the synchronous
// exchange, SendAsync hands the same outcome to a callback from an
// asynchronous one. Many threads may call at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/async_exchange.h"
#include "http/exchange.h"
#include "json/json.h"
#include "openapi/endpoint.h"
#include "result.h"

namespace orvane::openapi {

// The longest request URL sent, query included, and the longest JSON body. A
// call whose request would be longer fails before anything is sent, with
// `METHOD "URL": the URL would be longer than 65536 bytes; nothing was sent`
// (or "the body ... 33554432 bytes"), the URL without its query.
inline constexpr size_t kMaxUrlBytes = size_t{64} << 10;
inline constexpr size_t kMaxBodyBytes = size_t{32} << 20;

// The call's argument object as the client sent it; absent when it had none.
using Params = std::optional<Json>;

// Whether the log lines of a failed request may carry the reply's text. A
// token reply must never reach the log or an answer: kWithoutBody leaves the
// body out of the log lines and puts fixed texts there in place of a parse
// or a payload error. The call's error then quotes nothing of the reply
// either: a reply that does not parse fails with "the token reply is not a
// JSON envelope", one whose data does not fit with the checker's error,
// naming the field and type but no number's text. An Open API error keeps
// its "msg".
enum class ReplyLogging { kWithBody, kWithoutBody };

class Client {
 public:
  // |exchange| must outlive the client, and take requests from many threads
  // at once when they call at once.
  Client(std::string base_url, http::Exchange& exchange);

  // The request of one call, built from its arguments before anything is
  // sent, so the arguments need not be kept while the token or the reply is
  // read. One that cannot be sent holds why, and Send fails with that.
  class Prepared {
   private:
    friend class Client;
    http::Request request_;
    const json::Shape* payload_ = nullptr;  // what the envelope's "data" must fit
    std::optional<Error> failure_;          // why it cannot be sent
    bool log_failure_ = false;              // that failure gets a log line when Send gives it
  };

  // Builds the request of |endpoint| with |args| where the endpoint says
  // they travel (the query, the JSON body, or nowhere), then lets |args| go.
  // A request too long to send is not sent: Send fails, its error naming the
  // URL without the query. Nothing is logged here.
  Prepared Prepare(const Endpoint& endpoint, Params args);

  // Sends |prepared| with |token| in the "access_token" header when not
  // empty; the body is let go once the exchange is over. Checks the
  // envelope: a "code" other than 0 fails with its "msg", a "data" that does
  // not fit the endpoint's payload shape fails with the checker's error.
  // Gives the reply body, byte for byte. Failures are logged; the body is
  // left out of those lines when |logging| says so.
  Expected<std::string> Send(Prepared prepared, std::string_view token,
                             ReplyLogging logging = ReplyLogging::kWithBody);

  // What Send gives, handed to a callback.
  using SendDone = std::function<void(Expected<std::string>)>;

  // Send over |exchange|: the same request, checks, log lines and outcome,
  // but |done| is called with it (exactly once) instead of the call waiting.
  // A request that cannot be sent, or a stop request already made, calls
  // |done| at once, on this thread; otherwise |done| runs on a thread of
  // |exchange|'s event loop. |exchange| must outlive the call.
  void SendAsync(http::AsyncExchange& exchange, Prepared prepared, std::string_view token,
                 SendDone done, ReplyLogging logging = ReplyLogging::kWithBody);

  // Prepare and Send in one.
  Expected<std::string> Call(const Endpoint& endpoint, Params args, std::string_view token,
                             ReplyLogging logging = ReplyLogging::kWithBody);

  const std::string& base_url() const { return base_url_; }

  // The Open API's own code and msg when it refused the last call that this
  // thread made (a "code" other than 0); nothing when that call was not
  // refused, or went through another client. Each thread sees only its own
  // calls, so that a caller can ask right after its call failed while other
  // threads call.
  struct Refusal {
    int32_t code = 0;
    std::string msg;
  };
  std::optional<Refusal> last_refusal() const;

 private:
  // The endpoint's full URL, joined once per path.
  Expected<std::string> UrlOf(const char* path);
  // What both Sends do before the exchange: the request of |prepared| with
  // |token|, or why it is not sent (logged when Prepare said so): too long,
  // or a stop request.
  Expected<http::Request> Ready(Prepared& prepared, std::string_view token);
  // What both Sends do after it: the checks of |reply| to the request for
  // |url| whose "data" must fit |payload|, its failures logged, this
  // thread's last refusal recorded.
  Expected<std::string> Finish(const json::Shape* payload, const std::string& url,
                               Expected<std::string> reply, ReplyLogging logging);

  const std::string base_url_;
  http::Exchange& exchange_;
  const uint64_t id_;  // tells this client's calls from others' in a thread's record
  std::shared_mutex urls_mu_;
  std::unordered_map<std::string_view, std::string> urls_;  // under urls_mu_
};

}  // namespace orvane::openapi
