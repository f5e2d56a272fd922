// What every libcurl exchange does alike: set-up, options, header lines and
// one hop on an easy handle.
#include "http/curl_hop.h"

#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "http/exchange_rules.h"
#include "platform/platform.h"

namespace orvane::http {
namespace {

// A libcurl share handle with a lock for each kind of data it shares.
class Share {
 public:
  // Shares |kinds| between the handles that use it.
  explicit Share(std::initializer_list<curl_lock_data> kinds) {
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (const curl_lock_data kind : kinds) curl_share_setopt(share_, CURLSHOPT_SHARE, kind);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->mutexes_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->mutexes_[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data data) {
    const auto i = static_cast<size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* share_ = nullptr;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

// Process-wide libcurl state, set up once: the global init, the share
// handles that let requests reuse connections (those of the synchronous
// exchange), DNS answers and TLS sessions (every handle's), and the CA
// bundle named by the environment.
class CurlShared {
 public:
  // Never destroyed: no request may find a share handle gone during exit.
  static CurlShared& Get() {
    static CurlShared* const instance = new CurlShared();
    return *instance;
  }

  // The share handle of handles whose connections are |connections|.
  CURLSH* share(Connections connections) const {
    return connections == Connections::kShared ? with_connections_.get() : without_.get();
  }
  const std::string& ca_bundle() const { return ca_bundle_; }

 private:
  CurlShared()
      : init_(curl_global_init(CURL_GLOBAL_DEFAULT)),
        with_connections_({CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}),
        without_({CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    for (const char* var : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
      if (std::string value = platform::GetEnv(var); !value.empty()) {
        ca_bundle_ = std::move(value);
        break;
      }
    }
  }

  CURLcode init_;  // first: libcurl is set up before any share handle
  Share with_connections_;
  Share without_;
  std::string ca_bundle_;
};

using Hop = CurlHops::Hop;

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

// Sets on |h| the options that every request has alike (NewEasyHandle).
void SetOptionsOfEveryRequest(CURL* h, const CurlShared& shared, Connections connections) {
  curl_easy_setopt(h, CURLOPT_SHARE, shared.share(connections));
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

// Takes from a handle every option that points into a request's data.
void ForgetRequest(CURL* h) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
}

}  // namespace

void PrepareCurl() { CurlShared::Get(); }

EasyHandle NewEasyHandle(Connections connections) {
  const CurlShared& shared = CurlShared::Get();
  EasyHandle easy(curl_easy_init());
  if (easy) SetOptionsOfEveryRequest(easy.get(), shared, connections);
  return easy;
}

Expected<HeaderLines> RequestHeaderLines(const Request& request) {
  HeaderLines lines;
  auto add_line = [&lines](const std::string& line) {
    lines.reset(curl_slist_append(lines.release(), line.c_str()));
  };
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    Expected<std::string> sendable = SendableHeaderName(name, value);
    if (!sendable) return Fail(std::move(sendable.error()));
    const std::string& key = *sendable;
    if (key == "Content-Type") has_content_type = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    add_line(value.empty() ? key + ";" : key + ": " + value);
  }
  if (request.method == Method::kPost && !has_content_type) add_line("Content-Type:");
  add_line("Expect:");
  return lines;
}

CurlHops::CurlHops(CURL* easy, HeaderLines headers, const std::string& body)
    : easy_(easy), headers_(std::move(headers)), body_(body) {
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_.get());
}

CurlHops::~CurlHops() { ForgetRequest(easy_); }

void CurlHops::Begin(const HopRequest& hop, ReplyReader& reader) {
  hop_.emplace(easy_, hop.follow, reader);
  error_buffer_[0] = '\0';
  curl_easy_setopt(easy_, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(hop.left.count()));
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &*hop_);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &*hop_);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, &*hop_);
  SetMethod(easy_, hop.method, body_);
}

HopOutcome CurlHops::End(CURLcode code) {
  HopOutcome outcome;
  if (!hop_) {
    outcome.error = curl_easy_strerror(CURLE_FAILED_INIT);
    return outcome;
  }
  const Hop& hop = *hop_;
  if (hop.resend_refused) {
    outcome.error = kClosedBeforeReply;
  } else if (hop.reader.error()) {
    outcome.error = *hop.reader.error();
  } else if (code != CURLE_OK) {
    outcome.error = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
  } else if (!hop.head_ended) {
    // A connection closed inside the head leaves libcurl content.
    outcome.error = "reply ended inside its header";
  } else if (hop.follow) {
    outcome.target = RedirectTarget(easy_);
    if (outcome.target) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &outcome.status);
  }
  return outcome;
}

}  // namespace orvane::http
