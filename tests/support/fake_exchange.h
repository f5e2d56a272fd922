#pragma once
// An in-process stand-in for the HTTP exchange: no socket, no thread of its
// own, safe to call from many threads at once. It records every request it is
// sent, as the client built it, and answers each path with the reply the test
// scripted: a body, or the error text of a failed exchange. Unscripted paths
// get the default reply. A path can be held: its requests then wait, already
// recorded, until the test releases them, so that calls pile up behind them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/exchange.h"
#include "result.h"

namespace orvane::testing {

class FakeExchange final : public http::Exchange {
 public:
  // Unscripted paths fail the exchange with |default_reply|'s error, or get
  // its body.
  explicit FakeExchange(Expected<std::string> default_reply = Fail("no reply scripted"));

  Expected<std::string> Send(const http::Request& request) override;

  // Every request to |path| (the URL's path, without the query) gets |reply|.
  void Reply(const std::string& path, Expected<std::string> reply);
  // What unscripted paths get from now on.
  void ReplyDefault(Expected<std::string> reply);

  // From now on a request to |path| waits in Send, recorded, until Release.
  void Hold(const std::string& path);
  // Lets every held request have its reply, and those sent later go on
  // without waiting.
  void Release();
  // Waits until at least |count| requests are held, for at most |timeout|;
  // false when fewer were.
  bool WaitForHeld(size_t count, std::chrono::milliseconds timeout);

  // Requests sent so far, in order.
  std::vector<http::Request> requests() const;
  // Those whose URL's path is |path|.
  std::vector<http::Request> requests_to(std::string_view path) const;
  void ClearRequests();

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Expected<std::string>> replies_;
  Expected<std::string> default_reply_;
  std::vector<http::Request> requests_;
  std::vector<std::string> held_paths_;
  size_t held_ = 0;                  // requests waiting in Send now
  std::condition_variable changed_;  // a request was held, or the paths released
};

// The path of |url|: what follows the scheme and host up to "?" or "#"; "/"
// when there is none.
std::string_view UrlPath(std::string_view url);

}  // namespace orvane::testing
