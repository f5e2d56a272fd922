#pragma once
// What every libcurl exchange does alike, the synchronous one (one handle per
// thread) and the asynchronous one (one multi loop over many handles): the
// process's libcurl set-up and shared connection cache, the options of every
// request, the header lines of a request, and one hop on an easy handle: its
// method, its callbacks (one of which keeps libcurl from sending a request
// twice) and the rules that turn how its transfer ended into a HopOutcome.
// How the transfer runs is the exchange's own.

#include <curl/curl.h>

#include <optional>
#include <string>

#include "http/exchange.h"
#include "http/redirects.h"
#include "http/reply_reader.h"
#include "platform/unique_handle.h"
#include "result.h"

namespace orvane::http {

// Sets libcurl up for the process once (its global state, the share handles
// that let requests reuse connections, DNS answers and TLS sessions across
// handles and threads, the CA bundle named by the environment); every call
// after the first does nothing. Call it before any other libcurl call.
void PrepareCurl();

using EasyHandle = platform::UniqueHandle<CURL*, nullptr, &curl_easy_cleanup>;

// Which connection cache the transfers of an easy handle use. libcurl's
// shared connection cache is not safe between multi handles driven on
// threads of their own, so each multi loop keeps its own connections.
enum class Connections {
  kShared,  // the process's cache, shared with every other such handle
  kMulti,   // the cache of the multi handle the handle runs in
};

// A new easy handle with the options of every request set: only http and
// https, no signals, redirects followed by hand (RedirectWalk, and only
// within the origin), peers verified, bodies given as sent (only Brotli is
// undone, by the reader), the connection cache |connections| names (DNS
// answers and TLS sessions are shared by every handle), and the callbacks
// into the hop. Empty when libcurl cannot make one.
EasyHandle NewEasyHandle(Connections connections = Connections::kShared);

using HeaderLines = platform::UniqueHandle<curl_slist*, nullptr, &curl_slist_free_all>;

// The header lines |request| is sent with: each of its headers under its
// canonical name, and no others beyond the usual ones: no form content type
// for a POST's body, no "Expect: 100-continue" pause before large bodies. Or,
// when a header cannot travel, SendableHeaderName's text of why.
Expected<HeaderLines> RequestHeaderLines(const Request& request);

// The hops of one exchange on one easy handle made by NewEasyHandle. It
// points the handle at its header lines and its error buffer for its whole
// life, and at the hop's reading state for each hop; its destruction takes
// from the handle every option that points into the request, however the
// request ended, so no option of an idle handle points into a finished one
// (every request sets all of its own options, so none carries over). Neither
// copied nor moved: libcurl holds pointers into it.
class CurlHops {
 public:
  // |body| is sent with every POST hop and must outlive this.
  CurlHops(CURL* easy, HeaderLines headers, const std::string& body);
  ~CurlHops();
  CurlHops(const CurlHops&) = delete;
  CurlHops& operator=(const CurlHops&) = delete;

  CURL* easy() const { return easy_; }

  // Sets the options of the next hop on the handle: its URL, the time it has
  // left, its method and body, its response read into |reader| (which must
  // outlive the hop). The transfer is then run by the caller.
  void Begin(const HopRequest& hop, ReplyReader& reader);
  // What the hop begun last ended with, given libcurl's result of its
  // transfer: a request libcurl tried to send twice fails as "Empty reply
  // from server"; then the reader's failure; then libcurl's own (its error
  // buffer's text, or the code's); a reply cut inside its head fails as
  // "reply ended inside its header"; otherwise a followed redirect's target.
  HopOutcome End(CURLcode code);

  // One hop's reading state, for libcurl's callbacks.
  struct Hop {
    Hop(CURL* easy, bool follow, ReplyReader& reader)
        : easy(easy), follow(follow), reader(reader) {}
    CURL* easy;
    bool follow;  // redirects are followed: a redirect's body is dropped
    ReplyReader& reader;
    bool head_ended = false;       // the blank line after the final response's headers arrived
    bool request_started = false;  // libcurl has begun sending the request
    bool resend_refused = false;   // libcurl was about to send it again
    enum class Body { kUnknown, kKeep, kDrop } body = Body::kUnknown;
  };

 private:
  CURL* const easy_;
  HeaderLines headers_;
  const std::string& body_;
  char error_buffer_[CURL_ERROR_SIZE] = {0};
  std::optional<Hop> hop_;
};

}  // namespace orvane::http
