#pragma once
// The HTTP exchange beneath the Open API client, behind a small interface:
// one typed request in, the whole reply body out. One implementation per
// platform (libcurl here); tests put their own in its place.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "http/reply_reader.h"
#include "result.h"

namespace orvane::http {

enum class Method { kGet, kPost };

// Which redirects an exchange follows.
enum class Redirects {
  kSameOrigin,  // at most 10, only within the request's origin
  kNone,        // none: a redirect response is the reply
};

// The time limit of one whole exchange, all redirects together.
inline constexpr std::chrono::milliseconds kTimeLimit{30'000};
// The most redirects followed in one exchange.
inline constexpr int kMaxRedirects = 10;

using Headers = std::map<std::string, std::string>;

// Memory that many exchanges share for their replies: before a reply body
// grows by n bytes (after decoding) the exchange asks Take(n); a refusal
// fails the exchange with Refusal()'s text. Redirect bodies count too.
class ReplyBudget {
 public:
  virtual ~ReplyBudget() = default;
  virtual bool Take(size_t n) = 0;
  virtual std::string Refusal() const = 0;
};

struct Request {
  Method method = Method::kGet;
  std::string url;
  std::string body;  // sent with a POST (empty or not); a GET sends none
  Headers headers;   // each sent under its canonical name
  std::chrono::milliseconds time_limit = kTimeLimit;
  Redirects redirects = Redirects::kSameOrigin;
  // Null: only kMaxReplyBytes bounds the reply; else it must outlive the
  // exchange.
  ReplyBudget* budget = nullptr;
};

// Sends one request and reads the whole response. The HTTP status is not
// looked at. A redirect to another origin fails the exchange before anything
// is sent there. 301/302 turn a POST into a bodiless GET, 303 any POST;
// 307/308 repeat method and body. |time_limit| bounds the whole exchange. A
// body marked "br" is Brotli-decoded; one over kMaxReplyBytes (after
// decoding) fails it. Connections are kept alive and reused by later
// exchanges with the same host. The error reads `METHOD "URL": what failed`.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual Expected<std::string> Send(const Request& request) = 0;
};

// The platform's exchange, one per process.
Exchange& SystemExchange();

// "GET" or "POST".
std::string_view MethodName(Method method);

// The canonical MIME form of a header name: the first letter and every letter
// after "-" in upper case, the others in lower case; a name holding a
// character not allowed in header names is returned as given.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace orvane::http
