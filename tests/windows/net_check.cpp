// A check of the Windows build's network and crypto seams, run as a plain
// console program (under Wine here): BCrypt against published vectors, the
// URL table, and WinHTTP exchanges against a server of its own on loopback.
// Prints one line per check; the exit status is the number of failures
// (capped at 100).
//
//   net_check.exe [SANDBOX_BASE_URL]
//
// With SANDBOX_BASE_URL (the sandbox Open API started with --brotli), one
// more exchange asks it for a token and checks the Brotli-encoded reply.
//
// Built by the Windows cross build when ORVANE_WINDOWS_CHECKS is on
// (tests/windows/CMakeLists.txt), linked with the server's library and
// ws2_32; tests/windows/net_check.sh builds and runs it.

#include <winsock2.h>
// windows.h after winsock2.h.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "http/exchange.h"
#include "http/url.h"
#include "support/crypto_vectors.h"
#include "support/endpoints.h"
#include "support/url_cases.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

// Only Check raises this, and the server's threads don't call Check, so a plain int is enough.
int failures = 0;

// A failed check is counted and the run goes on, so a caller must itself guard whatever a failure
// makes unusable, such as an empty Expected. The flush after each line keeps the results so far
// visible if a later check crashes or hangs.
void Check(bool ok, const std::string& what, const std::string& detail = "") {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
              detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

using testing::Hex;

// The fallback for values that can't be printed as text. For Expected<std::string> the plain
// overload below wins, since a non-template function is preferred over an equally good template.
template <typename T>
std::string Shown(const Expected<T>& e) {
  if (e) return "<ok>";
  return "<" + e.error().text + ">";
}

// Gives the value itself, or the error text in angle brackets, so that a failure can be told from
// a reply in the printed detail.
std::string Shown(const Expected<std::string>& e) { return e ? *e : "<" + e.error().text + ">"; }

// ---- Cryptography ----

void CheckCrypto() {
  for (const auto& c : testing::kHmacSha256Vectors) {
    const Expected<std::string> mac = crypto::HmacSha256(c.key, c.message);
    // An error becomes text in angle brackets, which matches no hex string, so the one comparison
    // below covers both a wrong MAC and a failed call.
    const std::string got = mac ? Hex(*mac) : "<" + mac.error().text + ">";
    Check(got == c.mac, "HMAC-SHA256 \"" + std::string(c.message) + "\"", got);
  }

  const std::string nonce(crypto::kGcmNonceSize, '\0');
  for (const auto& c : testing::kGcmVectors) {
    // The name gives the key size in bits: a 24-byte key is shown as AES-192.
    const std::string name = "AES-" + std::to_string(c.key_size * 8) + "-GCM, " +
                             std::to_string(c.plaintext_size) + "-byte text";
    const std::string key(c.key_size, '\0');
    const std::string plaintext(c.plaintext_size, '\0');
    const Expected<void> usable = crypto::CheckGcmKey(key);
    // Sealing is tried even when the key check failed, because the branch below compares the two
    // errors.
    const Expected<std::string> sealed = crypto::GcmSeal(key, nonce, plaintext);
    if (!usable) {
      // A provider without this key size (Wine's, for 24 bytes) must say so,
      // and sealing must fail the same way, not crash.
      const bool clean = !sealed && sealed.error().text == usable.error().text &&
                         usable.error().text.find("unavailable") != std::string::npos;
      Check(clean, name + " unavailable, refused cleanly", usable.error().text);
      continue;
    }
    Check(sealed && Hex(*sealed) == c.sealed, name + " seal",
          sealed ? Hex(*sealed) : Shown(sealed));
    // Opening needs the sealed bytes. The failure has been counted just above, so the rest of this
    // vector is skipped.
    if (!sealed) continue;
    const Expected<std::string> opened = crypto::GcmOpen(key, nonce, *sealed);
    Check(opened && *opened == plaintext, name + " open", opened ? "" : Shown(opened));
  }

  // 32 bytes select AES-256. The checks below share this key and nonce, so each differs from a
  // good call in one respect.
  const std::string key(32, 'k');
  const std::string other_nonce(crypto::kGcmNonceSize, 'n');
  const Expected<std::string> sealed = crypto::GcmSeal(key, other_nonce, "the token reply");
  Check(sealed.has_value(), "AES-256-GCM seal of a text", Shown(sealed));
  if (sealed) {
    // The first and the last byte are damaged in turn, each in a fresh copy. XOR with 1 flips the
    // lowest bit, so the byte is sure to change whatever its value was.
    for (const size_t at : {size_t{0}, sealed->size() - 1}) {
      std::string damaged = *sealed;
      damaged[at] = static_cast<char>(damaged[at] ^ 1);
      const Expected<std::string> opened = crypto::GcmOpen(key, other_nonce, damaged);
      Check(!opened && opened.error().text == "message authentication failed",
            "damage at byte " + std::to_string(at) + " refused", Shown(opened));
    }
    // An empty text has only its tag to check.
    const Expected<std::string> empty = crypto::GcmSeal(key, other_nonce, "");
    // If sealing failed, a string of tag length takes its place so that bad_tag[0] exists. The
    // check below still fails then, because it also asks for empty to hold a value.
    std::string bad_tag = empty.value_or(std::string(crypto::kGcmTagSize, '\0'));
    bad_tag[0] = static_cast<char>(bad_tag[0] ^ 1);
    const Expected<std::string> opened_empty = crypto::GcmOpen(key, other_nonce, bad_tag);
    Check(empty && !opened_empty && opened_empty.error().text == "message authentication failed",
          "a damaged tag of an empty text refused", Shown(opened_empty));
    // This key has the right length, so the refusal has to come from authentication and not from
    // the key size check.
    const Expected<std::string> wrong_key =
        crypto::GcmOpen(std::string(32, 'o'), other_nonce, *sealed);
    Check(!wrong_key && wrong_key.error().text == "message authentication failed",
          "another key refused", Shown(wrong_key));
    // One byte less than a tag is the longest input that can't hold one. Only the refusal is
    // checked here, not its text.
    Check(!crypto::GcmOpen(key, other_nonce, sealed->substr(0, crypto::kGcmTagSize - 1)),
          "text shorter than its tag refused");
  }
  // AES takes keys of 16, 24 or 32 bytes, so 20 must be refused both by the key check and by
  // sealing itself.
  Check(!crypto::CheckGcmKey(std::string(20, 'k')), "20-byte key refused");
  Check(!crypto::GcmSeal(std::string(20, 'k'), other_nonce, "x"), "seal with 20-byte key refused");
  Check(!crypto::GcmSeal(key, "short", "x"), "seal with short nonce refused");

  unsigned char a[32] = {0};
  unsigned char b[32] = {0};
  // If the first call fails the second is skipped; filled is then false and the check fails
  // whatever the buffers hold.
  const bool filled = crypto::RandomBytes(a, sizeof a) && crypto::RandomBytes(b, sizeof b);
  const std::string sa(reinterpret_cast<char*>(a), sizeof a);
  const std::string sb(reinterpret_cast<char*>(b), sizeof b);
  // Both buffers start as zeros, so the comparison with zeros catches a call that reports success
  // without writing. Two honest 32-byte draws being equal is too unlikely to matter.
  Check(filled && sa != sb && sa != std::string(sizeof a, '\0'), "random bytes differ", Hex(sa));
}

// ---- URLs ----

void CheckUrls() {
  for (const auto& c : testing::kOriginCases) {
    // Each pair is asked in both orders, because the answer must not depend on which URL comes
    // first.
    const bool ok = http::SameOrigin(c.a, c.b) == c.same && http::SameOrigin(c.b, c.a) == c.same;
    Check(ok, std::string("SameOrigin ") + c.a + " vs " + c.b);
  }

  for (const auto& c : testing::kJoinCases) {
    const Expected<std::string> url = http::JoinUrl(c.base, c.path);
    Check(url && *url == c.url, std::string("JoinUrl ") + c.base + " + " + c.path, Shown(url));
  }
  for (const char* bad : testing::kUnparsableBases) {
    const Expected<std::string> url = http::JoinUrl(bad, "/open/v1/x");
    // rfind with position 0 is a starts-with test. The text must open with the quoted base; the
    // reason after the colon is left free.
    const bool ok = !url && url.error().text.rfind("parse \"" + std::string(bad) + "\": ", 0) == 0;
    Check(ok, std::string("JoinUrl refuses \"") + bad + "\"", Shown(url));
  }
}

// ---- A loopback HTTP server ----

// The Brotli form of kBrotliText.
constexpr char kBrotliText[] =
    R"({"code":0,"msg":"decoded from Brotli","data":"abcabcabcabcabcabcabcabcabcabc"})";
constexpr char kBrotliBytes[] =
    "\x1b\x4d\x00\x30\x8c\xc3\x74\x8b\x3d\x37\xe5\x84\x27\x69\x1b\xa1\xd2\x09\xda\x39\xed\x37\x4c"
    "\xc6\x15\x2f\x29\x52\xd8\xb4\x0e\x8b\x50\x5f\xd8\x80\x03\xf7\x30\xc3\x94\x07\xba\x2f\x30\x42"
    "\x9c\x84\x82\x1f\x3e\x29\xeb\x76\x44\x33\xf1\x44\x77\xf6\x9b\x43\x72\x8a\x5c\xaa\x0e";

// Answers HTTP/1.1 requests on 127.0.0.1, one thread per connection, keeping
// connections alive; records the request line of each request and counts
// connections.
class LoopbackServer {
 public:
  // Once the constructor returns, the port is known and connections are accepted. The threads it
  // starts are detached and hold this, so the object has to outlive them; main sees to that by
  // ending the process while the server still exists.
  LoopbackServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname reads back below, so a run doesn't
    // depend on a fixed port being free.
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 16);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last: the serving threads read port_ without a lock, which is sound because it is
    // set before any of them exists and not changed afterwards.
    std::thread([this] { Accept(); }).detach();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int connections() const { return connections_.load(); }
  // Counts by prefix, so "/loop/" covers every step of that chain. The lock is needed because
  // serving threads append to paths_ meanwhile.
  int requests_to(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& path : paths_) n += path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  void Accept() {
    for (;;) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      // Counted before the serving thread starts, so by the time a client has its reply, its
      // connection is in the count.
      ++connections_;
      std::thread([this, s] { Serve(s); }).detach();
    }
  }

  // send may take only part of the data, so the loop goes on from the offset reached. False means
  // the connection is of no more use.
  static bool SendAll(SOCKET s, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      const int n = send(s, data.data() + off, static_cast<int>(data.size() - off), 0);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // Each entry of headers is a whole "Name: value" line without its line end. Content-Length tells
  // the client where the body stops, which it must know because the connection stays open.
  static std::string Reply(int status, const std::string& body,
                           const std::vector<std::string>& headers = {}) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const std::string& h : headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
  }

  // Handles one connection, request after request, until the peer closes or an error occurs. What
  // arrives is not aligned to requests, so buffer carries any bytes beyond the current one over to
  // the next round.
  void Serve(SOCKET s) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const int n = recv(s, chunk, sizeof chunk, 0);
        // Zero means the peer has closed, a negative value an error; both end the connection.
        if (n <= 0) {
          closesocket(s);
          return;
        }
        buffer.append(chunk, static_cast<size_t>(n));
      }
      const std::string head = buffer.substr(0, head_end + 4);
      size_t length = 0;
      // Two spellings are tried because the search is case-sensitive. The leading line break ties
      // the match to the start of a header line. With no such header the length stays 0 and the
      // body is empty.
      for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        if (size_t at = head.find(name); at != std::string::npos) {
          length = std::stoul(head.substr(at + std::string_view(name).size()));
        }
      }
      while (buffer.size() < head_end + 4 + length) {
        const int n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) {
          closesocket(s);
          return;
        }
        buffer.append(chunk, static_cast<size_t>(n));
      }
      const std::string body = buffer.substr(head_end + 4, length);
      // Removes just this request, so that the next search for a blank line starts at the
      // following one.
      buffer.erase(0, head_end + 4 + length);
      const size_t sp1 = head.find(' ');
      // The path lies between the first two spaces: in "GET /plain HTTP/1.1" they are at 3 and 10,
      // which gives 10 - 3 - 1 = 6 characters.
      const std::string path = head.substr(sp1 + 1, head.find(' ', sp1 + 1) - sp1 - 1);
      {
        // Recorded before the reply goes out, so a client that has its reply can rely on the
        // count. The block ends the lock before Route, which may sleep for seconds.
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
      }
      if (!SendAll(s, Route(path, head, body))) {
        closesocket(s);
        return;
      }
    }
  }

  std::string Route(const std::string& path, const std::string& head, const std::string& body) {
    const std::string here = base();
    if (path == "/plain") return Reply(200, "plain body");
    if (path == "/br") {
      // The length comes from sizeof, less the literal's terminator, because the data holds a zero
      // byte near its start where a length found by strlen would end.
      return Reply(200, std::string(kBrotliBytes, sizeof kBrotliBytes - 1),
                   {"Content-Encoding: br"});
    }
    // The body is plain text in spite of its label, so a client that tried to decode it could not
    // return these words.
    if (path == "/gzip") return Reply(200, "not decoded", {"Content-Encoding: gzip"});
    if (path == "/second-br") {
      return Reply(200, "kept as sent", {"Content-Encoding: gzip", "Content-Encoding: br"});
    }
    // Sends the request back as it arrived, which lets the checks see the exact method, headers
    // and body on the wire.
    if (path == "/echo") return Reply(200, head + body);
    if (path == "/see-other") return Reply(303, "moved", {"Location: echo"});
    if (path == "/temporary") return Reply(307, "moved", {"Location: /echo"});
    if (path == "/found") return Reply(302, "moved", {"Location: " + here + "echo"});
    if (path == "/away") {
      // The same port under another host name: another origin, yet one that leads back to this
      // server, so a client that followed it would show up in paths_ as "/never".
      return Reply(302, "moved away",
                   {"Location: http://localhost:" + std::to_string(port_) + "/never"});
    }
    if (path.rfind("/loop/", 0) == 0) {
      // "/loop/" has six characters, so "/loop/0" gives 0 and leads to "/loop/1". The chain has no
      // end of its own; the client's redirect limit must stop it.
      const int n = std::stoi(path.substr(6));
      return Reply(302, "", {"Location: /loop/" + std::to_string(n + 1)});
    }
    if (path == "/slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      return Reply(200, "too late");
    }
    if (path == "/hop") {
      // Three hops take 450 ms, past the 400 ms limit the check sets, while no single hop reaches
      // it. A limit counted per hop would instead run into the redirect limit, with another error
      // text.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return Reply(302, "", {"Location: /hop"});
    }
    // 32 << 20 is 33554432, so this is the smallest body over the limit.
    if (path == "/big") return Reply(200, std::string((size_t{32} << 20) + 1, 'x'));
    return Reply(404, "no such path");
  }

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// ---- Exchanges ----

Expected<std::string> Send(http::Method method, const std::string& url,
                           const std::string& body = "", http::Headers headers = {},
                           http::Redirects redirects = http::Redirects::kSameOrigin,
                           std::chrono::milliseconds limit = http::kTimeLimit) {
  // The fields are filled by position, and the time limit comes before the redirect mode here, the
  // reverse of this function's parameters.
  return http::SystemExchange().Send(
      http::Request{method, url, body, std::move(headers), limit, redirects});
}

// False for a failed exchange too, so a negated Has proves something only next to a positive one
// on the same reply.
bool Has(const Expected<std::string>& reply, std::string_view part) {
  return reply && reply->find(part) != std::string::npos;
}

void CheckExchanges(LoopbackServer& server) {
  using http::Method;
  const std::string base = server.base();

  Expected<std::string> r = Send(Method::kGet, base + "plain");
  Check(r && *r == "plain body", "GET a plain reply", Shown(r));
  // Taken after the first exchange, so that the next one must add no connection to the count.
  const int connections = server.connections();
  r = Send(Method::kGet, base + "plain");
  Check(r && *r == "plain body" && server.connections() == connections,
        "a second exchange reuses the connection",
        std::to_string(server.connections() - connections) + " new connection(s)");

  r = Send(Method::kGet, base + "br");
  Check(r && *r == kBrotliText, "a Brotli reply is decoded", Shown(r));
  r = Send(Method::kGet, base + "gzip");
  Check(r && *r == "not decoded", "another encoding is kept as sent", Shown(r));
  r = Send(Method::kGet, base + "second-br");
  Check(r && *r == "kept as sent", "only the first Content-Encoding counts", Shown(r));

  r = Send(Method::kPost, base + "echo", R"({"a":1})",
           {{"access_token", "t1"}, {"content-type", "application/json"}});
  // Names go out with a capital at the start and after each hyphen; an underscore starts no new
  // word, hence "Access_token". The line breaks in the patterns make each match a whole header
  // line.
  Check(Has(r, "POST /echo HTTP/1.1\r\n") && Has(r, "\r\nAccess_token: t1\r\n") &&
            Has(r, "\r\nContent-Type: application/json\r\n") && Has(r, "\r\n\r\n{\"a\":1}") &&
            !Has(r, "Accept-Encoding") && !Has(r, "Cookie"),
        "POST sends the body and canonical header names, no Accept-Encoding", Shown(r));
  r = Send(Method::kGet, base + "echo", "ignored");
  Check(Has(r, "GET /echo HTTP/1.1\r\n") && !Has(r, "ignored") && !Has(r, "Access_token"),
        "GET sends no body and nothing of the request before", Shown(r));
  r = Send(Method::kPost, base + "echo", "", {{"x-empty", ""}});
  Check(Has(r, "POST /echo HTTP/1.1\r\n") && Has(r, "\r\nContent-Length: 0\r\n") &&
            Has(r, "\r\nX-Empty:"),
        "an empty POST says so; a header with an empty value is sent", Shown(r));
  r = Send(Method::kGet, base + "echo", "", {{"bad name", "x"}});
  Check(!r && r.error().text == "GET \"" + base + "echo\": invalid header field name \"bad name\"",
        "an invalid header name fails the exchange", Shown(r));
  // A line break inside a value would begin a new header line, so the exchange must fail. The
  // error names the header in its canonical form, "X-A", not as it was passed.
  r = Send(Method::kGet, base + "echo", "", {{"x-a", "line\r\nbreak"}});
  Check(!r && r.error().text == "GET \"" + base + "echo\": invalid header field value for \"X-A\"",
        "an invalid header value fails the exchange", Shown(r));

  r = Send(Method::kPost, base + "see-other", "payload");
  Check(Has(r, "GET /echo HTTP/1.1\r\n") && !Has(r, "payload"),
        "303 turns a POST into a bodiless GET (relative Location)", Shown(r));
  r = Send(Method::kPost, base + "found", "payload");
  Check(Has(r, "GET /echo HTTP/1.1\r\n") && !Has(r, "payload"),
        "302 turns a POST into a bodiless GET", Shown(r));
  r = Send(Method::kPost, base + "temporary", "payload");
  Check(Has(r, "POST /echo HTTP/1.1\r\n") && Has(r, "\r\n\r\npayload"), "307 repeats the POST",
        Shown(r));

  const std::string away = base + "away";
  r = Send(Method::kGet, away);
  const std::string refused = "GET \"" + away + "\": redirect to another origin refused: " +
                              "http://localhost:" + std::to_string(server.port()) + "/never";
  Check(!r && r.error().text == refused && server.requests_to("/never") == 0,
        "a redirect to another origin is refused, nothing sent there", Shown(r));
  // With redirects off, a 302 is a success whose body is returned, not an error.
  r = Send(Method::kGet, away, "", {}, http::Redirects::kNone);
  Check(r && *r == "moved away", "without following, the redirect is the reply", Shown(r));

  const int loops_before = server.requests_to("/loop/");
  r = Send(Method::kGet, base + "loop/0");
  // Ten redirects after the first request make 11 requests, "/loop/0" to "/loop/10"; the eleventh
  // answer is the one refused. The count from before is subtracted so that only this exchange
  // matters.
  Check(!r && r.error().text == "GET \"" + base + "loop/0\": more than 10 redirects" &&
            server.requests_to("/loop/") - loops_before == 11,
        "more than 10 redirects fail", Shown(r));

  // A slow reply, and redirects that each take a while: the limit is over
  // the whole exchange.
  for (const char* path : {"slow", "hop"}) {
    const auto start = Clock::now();
    r = Send(Method::kGet, base + path, "", {}, http::Redirects::kSameOrigin,
             std::chrono::milliseconds(400));
    // The lower bound of 350 ms leaves slack below the 400 ms limit for timer grain; the upper
    // bound of 2000 ms is well short of the 3000 ms that "/slow" sleeps.
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    Check(!r && r.error().text == "GET \"" + base + path + "\": timed out after 400 milliseconds" &&
              took >= 350 && took < 2000,
          std::string("the time limit bounds the exchange (") + path + ")",
          Shown(r) + " after " + std::to_string(took) + " ms");
  }

  r = Send(Method::kGet, base + "big");
  Check(!r && r.error().text == "GET \"" + base + "big\": reply body larger than 33554432 bytes",
        "a reply over 32 MiB fails", Shown(r));

  // Nothing is expected to listen on port 1. The reason comes from the system and may vary, so
  // only the method and URL in front of it are compared.
  r = Send(Method::kGet, "http://127.0.0.1:1/x");
  Check(!r && r.error().text.rfind("GET \"http://127.0.0.1:1/x\": ", 0) == 0,
        "a refused connection fails with a readable text", Shown(r));
  r = Send(Method::kGet, "not a url");
  Check(!r && r.error().text.rfind("GET \"not a url\": ", 0) == 0, "a bad URL fails", Shown(r));
}

void CheckSandbox(const std::string& base) {
  const Expected<std::string> url = http::JoinUrl(base, orvane::testing::kTokenPath);
  // Without a URL there is nothing to send, so the failure is counted and the exchange left out.
  if (!url) {
    Check(false, "sandbox URL", url.error().text);
    return;
  }
  const Expected<std::string> r =
      Send(http::Method::kPost, *url, R"({"app_id":"sandbox-app","secret_key":"sandbox-secret"})",
           {{"content-type", "application/json"}});
  // These parts can be found as plain text only once the reply has been decoded, so matching them
  // also checks the decoder.
  Check(Has(r, "\"access_token\"") && Has(r, "\"code\":0"),
        "the sandbox's Brotli-encoded token reply", Shown(r));
}

}  // namespace

// The checks that need no network run first, and the loopback server is started only for the
// exchanges. The sandbox is asked only when its URL is given.
int main(int argc, char** argv) {
  CheckCrypto();
  CheckUrls();
  LoopbackServer server;
  CheckExchanges(server);
  if (argc > 1) CheckSandbox(argv[1]);
  std::printf("%d failure(s)\n", failures);
  // ExitProcess doesn't flush the C library's buffers, so the total has to be written out first.
  std::fflush(stdout);
  // The server's threads are still blocked in accept and recv.
  ExitProcess(static_cast<UINT>(failures > 100 ? 100 : failures));
}
