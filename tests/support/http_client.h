#pragma once
// A small HTTP client for the tests of the HTTP front (libcurl, loopback
// only), and a raw exchange for what a library would not send: heads that
// are too long, lying lengths, slow peers.

#include <map>
#include <string>
#include <vector>

namespace orvane::testing {

struct HttpReply {
  long status = 0;  // 0: no answer (error says why)
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string error;
};

struct HttpCall {
  std::string method = "POST";
  std::string url;
  std::string body;
  // "Name: value" lines; "Name:" removes a header libcurl would send.
  std::vector<std::string> headers;
  long timeout_ms = 60000;
};

// How a call to an https:// URL sets up TLS.
struct TlsOptions {
  std::string ca_file;   // the CA file the server's certificate is checked against
  long ssl_version = 0;  // libcurl's CURLOPT_SSLVERSION; 0: its default
  std::string ciphers;   // libcurl's CURLOPT_SSL_CIPHER_LIST; "": its default
};

// Sends |call| on a connection of its own (no Expect: 100-continue) and
// reads the answer. Only URLs on 127.0.0.1 or [::1] are sent (http or https).
HttpReply Fetch(const HttpCall& call, const TlsOptions& tls = {});

// Sends every one of |calls| at once, each on a connection of its own, from
// one thread (libcurl's multi interface), and gives their answers in the same
// order. Only URLs on 127.0.0.1 or [::1] are sent.
std::vector<HttpReply> FetchAll(const std::vector<HttpCall>& calls);

// The headers of an MCP client's POST: Content-Type and Accept as the
// transport sends them, and any |more|.
std::vector<std::string> McpHeaders(std::vector<std::string> more = {});

// Connects to 127.0.0.1:|port|, writes |raw| and reads until the server
// closes or |timeout_ms| passes without data: all that was read.
std::string RawExchange(int port, const std::string& raw, int timeout_ms = 15000);

// A connection to 127.0.0.1:|port| held by the test: written and read in
// steps. Closed on destruction.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Writes |data|; false when the server has gone.
  bool Write(const std::string& data);
  // Reads until the server closes or |timeout_ms| passes without data.
  std::string ReadAll(int timeout_ms = 15000);
  // Whether the server closed the connection within |timeout_ms| (any data
  // before the close is dropped).
  bool ClosedWithin(int timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace orvane::testing
