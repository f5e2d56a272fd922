// The HTTP exchange over libcurl.
#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "http/curl_transfer.h"
#include "http/exchange.h"
#include "http/exchange_rules.h"
#include "http/redirects.h"
#include "platform/platform.h"
#include "platform/unique_handle.h"

namespace orvane::http {
namespace {

// Process-wide libcurl state, set up once: the global init, the share handle
// that lets consecutive requests reuse connections, DNS answers and TLS
// sessions, and the CA bundle named by the environment.
class CurlShared {
 public:
  // Never destroyed: no request may find the share handle gone during exit.
  static CurlShared& Get() {
    static CurlShared* const instance = new CurlShared();
    return *instance;
  }

  CURLSH* share() const { return share_; }
  const std::string& ca_bundle() const { return ca_bundle_; }

 private:
  CurlShared() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlShared::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlShared::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    for (const char* var : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
      if (std::string value = platform::GetEnv(var); !value.empty()) {
        ca_bundle_ = std::move(value);
        break;
      }
    }
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlShared*>(user)->mutexes_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlShared*>(user)->mutexes_[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data data) {
    const auto i = static_cast<size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* share_ = nullptr;
  std::string ca_bundle_;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

// Where a followed response's Location leads, absolute, or nullopt when
// the response just read is not one to follow.
std::optional<std::string> RedirectTarget(CURL* h) {
  long status = 0;
  char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  if (!IsRedirectStatus(status) || location == nullptr) return std::nullopt;
  return std::string(location);
}

// What a call fails with when the connection its request was written on
// closes before any answer: libcurl's own text for a fresh connection that
// does so.
constexpr char kClosedBeforeReply[] = "Empty reply from server";

// One hop of an exchange: the reader of its response. The body of a response
// that is followed elsewhere is dropped unread.
struct Hop {
  Hop(CURL* easy, bool follow, ReplyReader& reader) : easy(easy), follow(follow), reader(reader) {}
  CURL* easy;
  bool follow;  // redirects are followed: a redirect's body is dropped
  ReplyReader& reader;
  bool head_ended = false;       // the blank line after the final response's headers arrived
  bool request_started = false;  // libcurl has begun sending the request
  bool resend_refused = false;   // libcurl was about to send it again
  enum class Body { kUnknown, kKeep, kDrop } body = Body::kUnknown;
};

// libcurl's callbacks into the hop; none lets anything escape.
size_t OnHeader(char* data, size_t size, size_t n, void* user) noexcept {
  auto* hop = static_cast<Hop*>(user);
  const std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") hop->head_ended = false;
  if (line == "\r\n" || line == "\n") hop->head_ended = true;
  hop->reader.Header(line);
  return size * n;
}
size_t OnBody(char* data, size_t size, size_t n, void* user) noexcept {
  auto* hop = static_cast<Hop*>(user);
  if (hop->body == Hop::Body::kUnknown) {
    try {
      hop->body = hop->follow && RedirectTarget(hop->easy) ? Hop::Body::kDrop : Hop::Body::kKeep;
    } catch (...) {
      return 0;  // out of memory copying the target: the exchange fails
    }
  }
  if (hop->body == Hop::Body::kDrop) return size * n;
  return hop->reader.Body(std::string_view(data, size * n)) ? size * n : 0;
}
// Called each time libcurl is about to send the hop's request on a
// connection, new or reused. A hop sends its request once: a second call is
// libcurl resending it on a fresh connection after the one it was written on
// closed before any answer, and is refused, which fails the hop.
int OnRequestStart(void* user, char*, char*, int, int) noexcept {
  auto* hop = static_cast<Hop*>(user);
  if (hop->request_started) {
    hop->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  hop->request_started = true;
  return CURL_PREREQFUNC_OK;
}

// Sets the request method of the next transfer on |h|: a POST sends |body|
// (empty or not), a GET nothing.
void SetMethod(CURL* h, Method method, const std::string& body) {
  if (method == Method::kPost) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
}

// Sets on |h| the options that every request has alike: only http and
// https, no signals, redirects followed by hand (SendFollowingRedirects, and
// only within the origin), peers verified, bodies given as sent (only Brotli
// is undone, by the reader), and the callbacks into the hop, one of which
// keeps libcurl from sending a request twice.
void SetOptionsOfEveryRequest(CURL* h, const CurlShared& shared) {
  curl_easy_setopt(h, CURLOPT_SHARE, shared.share());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!shared.ca_bundle().empty()) curl_easy_setopt(h, CURLOPT_CAINFO, shared.ca_bundle().c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnRequestStart);
}

// The calling thread's easy handle, made on first use and kept until the
// thread ends, with the options of every request set once: libcurl's
// per-handle set-up, and the parsing and copying of those options, are done
// once per thread rather than once per request. nullptr when it cannot be
// made; a later call tries again.
CURL* ThreadEasy() {
  thread_local platform::UniqueHandle<CURL*, nullptr, &curl_easy_cleanup> easy;
  if (!easy) {
    easy.reset(curl_easy_init());
    if (easy) SetOptionsOfEveryRequest(easy.get(), CurlShared::Get());
  }
  return easy.get();
}

// Takes from a handle every option that points into a request's data, when
// the request ends however it ends: no option of an idle handle points into
// a finished request. Every request sets all of its own options (URL, time
// limit, method, body, headers), so none carries over to the next.
void ForgetRequest(CURL* h) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
}
using ForgetOnExit = platform::UniqueHandle<CURL*, nullptr, &ForgetRequest>;

// The hops of one exchange, on the calling thread's handle once its options
// common to every hop are set.
class CurlHops final : public HopSender {
 public:
  CurlHops(CURL* h, char* error_buffer, const std::string& body)
      : h_(h), error_buffer_(error_buffer), body_(body) {}

  HopOutcome Send(const HopRequest& request, ReplyReader& reader) override {
    HopOutcome outcome;
    Hop hop(h_, request.follow, reader);
    error_buffer_[0] = '\0';
    curl_easy_setopt(h_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.left.count()));
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h_, CURLOPT_PREREQDATA, &hop);
    SetMethod(h_, request.method, body_);

    const CURLcode code = PerformTransfer(h_);
    if (hop.resend_refused) {
      outcome.error = kClosedBeforeReply;
    } else if (reader.error()) {
      outcome.error = *reader.error();
    } else if (code != CURLE_OK) {
      outcome.error = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
    } else if (!hop.head_ended) {
      // A connection closed inside the head leaves libcurl content.
      outcome.error = "reply ended inside its header";
    } else if (request.follow) {
      outcome.target = RedirectTarget(h_);
      if (outcome.target) curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &outcome.status);
    }
    return outcome;
  }

 private:
  CURL* h_;
  char* error_buffer_;
  const std::string& body_;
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

  // Header lines: each under its canonical name; a failure here means the
  // request cannot be built.
  platform::UniqueHandle<curl_slist*, nullptr, &curl_slist_free_all> header_list;
  auto add_line = [&header_list](const std::string& line) {
    header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
  };
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    const Expected<std::string> sendable = SendableHeaderName(name, value);
    if (!sendable) return fail(sendable.error().text);
    const std::string& key = *sendable;
    if (key == "Content-Type") has_content_type = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    add_line(value.empty() ? key + ";" : key + ": " + value);
  }
  // No headers beyond the caller's and the usual ones: no form content type
  // for a body, no "Expect: 100-continue" pause before large bodies.
  if (request.method == Method::kPost && !has_content_type) add_line("Content-Type:");
  add_line("Expect:");

  CURL* const h = ThreadEasy();
  if (h == nullptr) return fail("cannot create an HTTP client handle");
  char error_buffer[CURL_ERROR_SIZE] = {0};
  // Declared after all that the handle's options point to, so it runs first.
  const ForgetOnExit forget(h);

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  CurlHops hops(h, error_buffer, request.body);
  return SendFollowingRedirects(request, hops);
}

}  // namespace orvane::http
