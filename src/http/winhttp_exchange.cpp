// The HTTP exchange over WinHTTP.
#include <windows.h>
// winhttp.h needs the types of windows.h first.
#include <winhttp.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "http/exchange.h"
#include "http/exchange_rules.h"
#include "http/redirects.h"
#include "http/url_parts.h"
#include "platform/unique_handle.h"
#include "platform/windows_text.h"

namespace orvane::http {
namespace {

constexpr DWORD kReadStep = 64 * 1024;  // bytes asked for per read

using Handle = platform::UniqueHandle<HINTERNET, nullptr, &WinHttpCloseHandle>;

// The text of a WinHTTP or system error code, e.g. "the operation timed out".
std::string ErrorText(DWORD code) {
  wchar_t* raw = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0,
                           reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::string text =
      n > 0 && raw != nullptr ? platform::Utf8FromWide(std::wstring_view(raw, n)) : std::string();
  if (raw != nullptr) LocalFree(raw);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) {
    // Systems without the message texts still get a name for the usual ones.
    switch (code) {
      case ERROR_WINHTTP_CANNOT_CONNECT:
        text = "cannot connect";
        break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        text = "host name not resolved";
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        text = "connection reset or closed";
        break;
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        text = "invalid server response";
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
        text = "TLS certificate or handshake failure";
        break;
      default:
        return "WinHTTP error " + std::to_string(code);
    }
  }
  return text + " (error " + std::to_string(code) + ")";
}

// The one WinHTTP session of the process, made on first use and never
// closed: the system's proxy settings, its certificate store, and the pool
// of kept-alive connections that later requests reuse. nullptr when it
// cannot be made; error() then says why.
class Session {
 public:
  static const Session& Get() {
    static const Session* const instance = new Session();
    return *instance;
  }
  HINTERNET handle() const { return handle_; }
  DWORD error() const { return error_; }

 private:
  Session() {
    // The automatic proxy (the system's settings, scripts included) exists
    // from Windows 8.1 on; before that, the settings stored for WinHTTP.
    handle_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
    if (handle_ == nullptr) {
      handle_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (handle_ == nullptr) error_ = GetLastError();
  }
  HINTERNET handle_ = nullptr;
  DWORD error_ = 0;
};

// A header of the response as UTF-16, nullopt when it is missing.
std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// Why one step of a hop failed; a timeout reads the same on every platform.
struct HopError {
  DWORD code = 0;
  std::string text;  // set instead of code for failures of our own
};

// One hop of an exchange on its own request handle: sends the request, then
// reads the response into |reader|, unless it is a redirect to follow, whose
// body is read and dropped so the connection can serve the next hop.
class Hop {
 public:
  Hop(const std::string& body, Clock::time_point deadline, ReplyReader& reader)
      : body_(body), deadline_(deadline), reader_(reader) {}

  // Sends |method| to |url| (|parts| is it, parsed) with |headers|, a block
  // of "Name: value\r\n" lines; when |follow|, a redirect whose Location
  // resolves gives target(). False: error() says why.
  bool Run(const std::string& url, const UrlParts& parts, Method method,
           const std::wstring& headers, bool follow);

  const HopError& error() const { return error_; }
  DWORD status() const { return status_; }
  // Where the redirect just read leads, absolute; nullopt when the response
  // is the reply.
  const std::optional<std::string>& target() const { return target_; }

 private:
  // Gives every WinHTTP timeout of the request the time still left; false
  // when none is.
  bool SetTimeouts();
  bool Failed(DWORD code) {
    error_.code = code;
    return false;
  }
  bool Read(bool keep);

  const std::string& body_;
  Clock::time_point deadline_;
  Handle connect_;
  Handle request_handle_;
  HopError error_;
  DWORD status_ = 0;
  std::optional<std::string> target_;
  ReplyReader& reader_;
};

bool Hop::SetTimeouts() {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  if (left <= 0) return Failed(ERROR_WINHTTP_TIMEOUT);
  const int ms = left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
  HINTERNET h = request_handle_.get();
  if (!WinHttpSetTimeouts(h, ms, ms, ms, ms)) return Failed(GetLastError());
  // Older systems lack this one; the receive timeout then covers the wait.
  DWORD value = static_cast<DWORD>(ms);
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
  return true;
}

bool Hop::Run(const std::string& url, const UrlParts& parts, Method method,
              const std::wstring& headers, bool follow) {
  // Host and target as UTF-16, bytes that are not UTF-8 repaired (as shown).
  connect_.reset(WinHttpConnect(Session::Get().handle(),
                                platform::WideForDisplay(parts.BareHost()).c_str(),
                                static_cast<INTERNET_PORT>(parts.port_number), 0));
  if (!connect_) return Failed(GetLastError());
  const wchar_t* accept[] = {L"*/*", nullptr};
  // The path and query go as given: the caller has encoded them.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (parts.secure()) flags |= WINHTTP_FLAG_SECURE;
  request_handle_.reset(WinHttpOpenRequest(connect_.get(),
                                           method == Method::kPost ? L"POST" : L"GET",
                                           platform::WideForDisplay(parts.Target()).c_str(),
                                           nullptr, WINHTTP_NO_REFERER, accept, flags));
  if (!request_handle_) return Failed(GetLastError());
  HINTERNET h = request_handle_.get();

  // Redirects are followed by hand, and only within the origin; no cookie
  // of one exchange reaches another; bodies come as sent (WinHTTP decodes
  // nothing unless asked to), only Brotli is undone, by the reader.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
    return Failed(GetLastError());
  }
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return Failed(GetLastError());
  }

  const std::string& body = body_;
  const bool post = method == Method::kPost;
  if (post && body.size() > MAXDWORD - 1) {
    error_.text = "request body too large";
    return false;
  }
  const DWORD body_size = post ? static_cast<DWORD>(body.size()) : 0;
  void* body_data = post && !body.empty() ? const_cast<char*>(body.data()) : nullptr;
  if (!SetTimeouts()) return false;
  if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body_data, body_size, body_size,
                          0)) {
    return Failed(GetLastError());
  }
  if (!SetTimeouts()) return false;
  if (!WinHttpReceiveResponse(h, nullptr)) return Failed(GetLastError());

  DWORD size = sizeof status_;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status_, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return Failed(GetLastError());
  }
  // The reader sees the head as it came: the status line, then each header
  // line, then the blank line.
  const std::optional<std::wstring> raw = QueryHeader(h, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!raw) return Failed(GetLastError());
  const std::string head = platform::Utf8FromWide(*raw);
  for (size_t start = 0; start < head.size();) {
    size_t end = head.find("\r\n", start);
    end = end == std::string::npos ? head.size() : end + 2;
    const std::string_view line = std::string_view(head).substr(start, end - start);
    if (line != "\r\n") reader_.Header(line);
    start = end;
  }
  reader_.Header("\r\n");

  // A Location that does not resolve is not followed: the response is the
  // reply, as with no Location at all.
  if (follow && IsRedirectStatus(status_)) {
    if (std::optional<std::wstring> location = QueryHeader(h, WINHTTP_QUERY_LOCATION)) {
      if (Expected<std::string> resolved = ResolveUrl(url, platform::Utf8FromWide(*location))) {
        target_ = std::move(*resolved);
      }
    }
  }
  return Read(!target_);
}

// Reads the body to its end: into the reader when |keep|, else dropped.
bool Hop::Read(bool keep) {
  std::string buffer(kReadStep, '\0');
  for (;;) {
    if (!SetTimeouts()) return false;
    DWORD n = 0;
    if (!WinHttpReadData(request_handle_.get(), buffer.data(), kReadStep, &n)) {
      return Failed(GetLastError());
    }
    if (n == 0) return true;
    if (keep && !reader_.Body(std::string_view(buffer.data(), n))) {
      error_.text = reader_.error().value_or("reply body refused");
      return false;
    }
  }
}

// The hops of one exchange, each on a request handle of its own, with the
// header lines every hop sends.
class WinHttpHops final : public HopSender {
 public:
  WinHttpHops(const std::wstring& headers, const std::string& body)
      : headers_(headers), body_(body) {}

  HopOutcome Send(const HopRequest& request, ReplyReader& reader) override {
    HopOutcome outcome;
    Expected<UrlParts> parts = ParseUrl(request.url);
    if (!parts) {
      outcome.error = "parse \"";
      outcome.error.append(request.url).append("\": ").append(parts.error().text);
      return outcome;
    }
    Hop hop(body_, request.deadline, reader);
    if (!hop.Run(request.url, *parts, request.method, headers_, request.follow)) {
      const HopError& e = hop.error();
      if (!e.text.empty()) {
        outcome.error = e.text;
      } else if (e.code == ERROR_WINHTTP_TIMEOUT) {
        outcome.timed_out = true;
      } else {
        outcome.error = ErrorText(e.code);
      }
      return outcome;
    }
    outcome.status = static_cast<long>(hop.status());
    outcome.target = hop.target();
    return outcome;
  }

 private:
  const std::wstring& headers_;
  const std::string& body_;
};

class WinHttpExchange final : public Exchange {
 public:
  Expected<std::string> Send(const Request& request) override;
};

}  // namespace

Exchange& SystemExchange() {
  static WinHttpExchange* const exchange = new WinHttpExchange();
  return *exchange;
}

Expected<std::string> WinHttpExchange::Send(const Request& request) {
  auto fail = [&](std::string_view what) {
    return Fail(DescribeFailure(MethodName(request.method), request.url, what));
  };

  // Header lines: each under its canonical name; a failure here means the
  // request cannot be built.
  std::string lines;
  for (const auto& [name, value] : request.headers) {
    const Expected<std::string> sendable = SendableHeaderName(name, value);
    if (!sendable) return fail(sendable.error().text);
    const std::string& key = *sendable;
    lines += key + ": " + value + "\r\n";
  }
  const std::wstring headers = platform::WideFromBytes(lines);

  if (Session::Get().handle() == nullptr) return fail(ErrorText(Session::Get().error()));

  WinHttpHops hops(headers, request.body);
  return SendFollowingRedirects(request, hops);
}

}  // namespace orvane::http
