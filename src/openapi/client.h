#pragma once
// The Open API client: one per process. Every call to the Open API builds
// the request for an endpoint (Prepare), sends it through an HTTP exchange,
// and checks the reply's envelope and payload: Call waits on the synchronous
// exchange, CallAsync hands the outcome to a callback. Many threads may call
// at once.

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

  // Sends |endpoint| with |args| where the endpoint says they travel (the
  // query, the JSON body, or nowhere) and |token| in the "access_token"
  // header when not empty. Checks the envelope: a "code" other than 0 fails
  // with its "msg", a "data" that does not fit the endpoint's payload shape
  // fails with the checker's error. Gives the reply body, byte for byte.
  // Failures are logged; the body is left out of those lines when |logging|
  // says so.
  Expected<std::string> Call(const Endpoint& endpoint, const Params& args, std::string_view token,
                             ReplyLogging logging = ReplyLogging::kWithBody);

  // What Call gives, handed to a callback.
  using CallDone = std::function<void(Expected<std::string>)>;

  // Call over |exchange|: the same request, the same checks, log lines and
  // outcome, but |done| is called with it (exactly once) instead of the
  // call waiting. A request that cannot be sent, or a stop request already
  // made, calls |done| at once, on this thread; otherwise |done| runs on a
  // thread of |exchange|'s event loop. |exchange| must outlive the call.
  void CallAsync(http::AsyncExchange& exchange, const Endpoint& endpoint, const Params& args,
                 std::string_view token, CallDone done,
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
  // The request of |endpoint| with |args| where it says they travel and
  // |token|, or why it is not sent (logged): too long, or a stop request.
  Expected<http::Request> Prepare(const Endpoint& endpoint, const Params& args,
                                  std::string_view token);
  // The checks of the reply to |endpoint| at |url|, its failures logged;
  // records this thread's last refusal.
  Expected<std::string> Finish(const Endpoint& endpoint, const std::string& url,
                               Expected<std::string> reply, ReplyLogging logging);

  const std::string base_url_;
  http::Exchange& exchange_;
  const uint64_t id_;  // tells this client's calls from others' in a thread's record
  std::shared_mutex urls_mu_;
  std::unordered_map<std::string_view, std::string> urls_;  // under urls_mu_
};

}  // namespace orvane::openapi
