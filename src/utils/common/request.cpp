#include "utils/common/request.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "utils/common/reply_reader.h"

namespace orvane::common {
namespace {

constexpr long kTimeoutMs = 30000;
constexpr long kMaxRedirects = 10;

// Bytes allowed in a header name (the token characters of HTTP).
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// A value must not break the header line it travels in.
bool IsValidValue(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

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
      const char* value = std::getenv(var);
      if (value != nullptr && *value != '\0') {
        ca_bundle_ = value;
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

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// The calling thread's easy handle, made on first use and kept until the
// thread ends, attached to the share handle once (curl_easy_reset keeps that):
// libcurl's per-handle set-up, an internal multi handle with its wake-up
// socket pair among it, is done once per thread rather than once per request.
// nullptr when it cannot be made; a later call tries again.
CURL* ThreadEasy() {
  thread_local std::unique_ptr<CURL, EasyDeleter> easy;
  if (!easy) {
    easy.reset(curl_easy_init());
    if (easy) curl_easy_setopt(easy.get(), CURLOPT_SHARE, CurlShared::Get().share());
  }
  return easy.get();
}

// Puts an easy handle back to its defaults when a request ends, however it
// ends: no option of an idle handle points into a finished request's data,
// and no option of one request carries over to the next.
class ResetOnExit {
 public:
  explicit ResetOnExit(CURL* h) : h_(h) {}
  ~ResetOnExit() { curl_easy_reset(h_); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  CURL* h_;
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// A response status whose Location is followed; 304 names no new place.
bool IsRedirect(long status) { return status >= 300 && status < 400 && status != 304; }

// Where a followed response's Location leads, absolute, or nullopt when
// the response just read is not one to follow.
std::optional<std::string> RedirectTarget(CURL* h) {
  long status = 0;
  char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  if (!IsRedirect(status) || location == nullptr) return std::nullopt;
  return std::string(location);
}

// One hop of an exchange: the reader of its response. The body of a response
// that is followed elsewhere is dropped unread.
struct Hop {
  explicit Hop(CURL* easy) : easy(easy) {}
  CURL* easy;
  ReplyReader reader;
  bool head_ended = false;  // the blank line after the final response's headers arrived
  enum class Body { kUnknown, kKeep, kDrop } body = Body::kUnknown;
};

// libcurl's callbacks into the hop; neither lets anything escape.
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
      hop->body = RedirectTarget(hop->easy) ? Hop::Body::kDrop : Hop::Body::kKeep;
    } catch (...) {
      return 0;  // out of memory copying the target: the exchange fails
    }
  }
  if (hop->body == Hop::Body::kDrop) return size * n;
  return hop->reader.Body(std::string_view(data, size * n)) ? size * n : 0;
}

// Sets the request method of the next transfer on |h|; |with_body| sends
// |post_data| (a POST always sends it, empty or not).
void SetMethod(CURL* h, const std::string& method, bool with_body, std::string_view post_data) {
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (with_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_data.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_data.data());
  }
}

// The scheme, host and port of |url|, each in lower case, the port given
// even when the URL leaves it to the scheme; nullopt when |url| does not parse.
std::optional<std::string> OriginOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string origin;
  const std::pair<CURLUPart, unsigned> parts[] = {
      {CURLUPART_SCHEME, 0}, {CURLUPART_HOST, 0}, {CURLUPART_PORT, CURLU_DEFAULT_PORT}};
  for (const auto& [part, flags] : parts) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), part, &raw, flags) != CURLUE_OK || raw == nullptr) {
      return std::nullopt;
    }
    std::unique_ptr<char, CurlStringDeleter> text(raw);
    for (const char* c = text.get(); *c != '\0'; ++c) {
      origin.push_back(*c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c);
    }
    origin.push_back('\n');  // cannot occur inside a part
  }
  return origin;
}

std::atomic<ExchangeFn> exchange_for_testing{nullptr};

// The error form of every failure: the method and URL, then what went wrong.
std::string Describe(std::string_view method, std::string_view url, std::string_view what) {
  std::string s(method);
  s += " \"";
  s += url;
  s += "\": ";
  s += what;
  return s;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (!IsValidName(name)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

bool SameOrigin(std::string_view a, std::string_view b) {
  const std::optional<std::string> origin_a = OriginOf(std::string(a));
  return origin_a && origin_a == OriginOf(std::string(b));
}

void SetExchangeForTesting(ExchangeFn fn) { exchange_for_testing.store(fn); }

HttpResult Request(std::string_view url, std::string_view method, std::string_view post_data,
                   const Headers& headers) {
  if (const ExchangeFn fake = exchange_for_testing.load())
    return fake(url, method, post_data, headers);
  const CurlShared& shared = CurlShared::Get();
  const std::string method_str = method.empty() ? std::string("GET") : std::string(method);
  const std::string url_str(url);
  HttpResult result;

  // Header lines: each under its canonical name; a failure here means the
  // request cannot be built.
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto add_line = [&header_list](const std::string& line) {
    header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
  };
  bool has_content_type = false;
  for (const auto& [name, value] : headers) {
    const std::string key = CanonicalHeaderKey(name);
    if (!IsValidName(key)) {
      result.err = Describe(method_str, url, "invalid header field name \"" + key + "\"");
      return result;
    }
    if (!IsValidValue(value)) {
      result.err = Describe(method_str, url, "invalid header field value for \"" + key + "\"");
      return result;
    }
    if (key == "Content-Type") has_content_type = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    add_line(value.empty() ? key + ";" : key + ": " + value);
  }
  // No headers beyond the caller's and the usual ones: no form content type
  // for a body, no "Expect: 100-continue" pause before large bodies.
  if ((!post_data.empty() || method_str == "POST") && !has_content_type) add_line("Content-Type:");
  add_line("Expect:");

  CURL* const h = ThreadEasy();
  if (h == nullptr) {
    result.err = Describe(method_str, url, "cannot create an HTTP client handle");
    return result;
  }
  char error_buffer[CURL_ERROR_SIZE] = {0};
  // Declared after all that the handle's options point to, so it runs first.
  const ResetOnExit reset(h);

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed below, by hand, and only within the origin.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!shared.ca_bundle().empty()) curl_easy_setopt(h, CURLOPT_CAINFO, shared.ca_bundle().c_str());
  // Bodies reach us as sent; only Brotli is undone, by the reader.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);

  std::string hop_url = url_str;
  std::string hop_method = method_str;
  bool with_body = !post_data.empty() || method_str == "POST";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  for (long redirects = 0;; ++redirects) {
    // Every hop gets only what is left of the exchange's time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      result.err = Describe(method_str, url,
                            "timed out after " + std::to_string(kTimeoutMs) + " milliseconds");
      return result;
    }
    Hop hop(h);
    error_buffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, hop_url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    SetMethod(h, hop_method, with_body, post_data);

    const CURLcode code = curl_easy_perform(h);
    if (hop.reader.error()) {
      result.body = hop.reader.TakeBody();
      result.err = Describe(method_str, url, *hop.reader.error());
      return result;
    }
    if (code != CURLE_OK) {
      result.body = hop.reader.TakeBody();
      result.err = Describe(method_str, url,
                            error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
      return result;
    }
    // A connection closed inside the head leaves libcurl content.
    if (!hop.head_ended) {
      result.err = Describe(method_str, url, "reply ended inside its header");
      return result;
    }
    std::optional<std::string> target = RedirectTarget(h);
    if (!target) {
      hop.reader.Finish();
      result.body = hop.reader.TakeBody();
      if (hop.reader.error()) result.err = Describe(method_str, url, *hop.reader.error());
      return result;
    }
    if (redirects == kMaxRedirects) {
      result.err =
          Describe(method_str, url, "more than " + std::to_string(kMaxRedirects) + " redirects");
      return result;
    }
    if (!SameOrigin(hop_url, *target)) {
      result.err = Describe(method_str, url, "redirect to another origin refused: " + *target);
      return result;
    }
    // 301 and 302 turn a POST into a GET, 303 turns anything but HEAD into
    // a GET; the GET goes without a body. Others repeat the request as is.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (((status == 301 || status == 302) && hop_method == "POST") ||
        (status == 303 && hop_method != "HEAD" && hop_method != "GET")) {
      hop_method = "GET";
      with_body = false;
    }
    hop_url = std::move(*target);
  }
}

}  // namespace orvane::common
