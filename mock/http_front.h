#pragma once
// The HTTP side of the sandbox: an HTTP/1.1 server that hands every request to
// a Sandbox and writes its Outcome as an envelope, Brotli-encoded when the
// client accepts "br" or when that is forced. Requests are served by a pool of
// threads; the Sandbox is shared by all of them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"
#include "sandbox.h"

namespace httplib {
class Server;
}

namespace orvane::mock {

struct FrontOptions {
  // Encode every reply with Brotli, whatever the client accepts.
  bool always_brotli = false;
  // When not 0, also encode every brotli_every-th reply (the 1st, the
  // (N+1)-th, ...), whatever the client accepts: a mix of plain and encoded.
  unsigned brotli_every = 0;
  // Largest request body taken; a larger one is refused.
  size_t max_body_bytes = 1 << 20;
  // Write one line per request to standard error.
  bool log_requests = true;
};

class HttpFront {
 public:
  // |sandbox| must outlive the front.
  HttpFront(Sandbox* sandbox, FrontOptions options);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds |host|:|port| (port 0 picks a free one) and sets |*bound_port|.
  Expected<void> Bind(const std::string& host, int port, int* bound_port);
  // Serves requests until Stop; returns when the last request is answered.
  void Serve();
  // Makes Serve return. Callable from any thread, before or during Serve.
  void Stop();

 private:
  // Whether the next reply is encoded whatever the client accepts.
  bool ForceBrotli();

  Sandbox* const sandbox_;
  const FrontOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> serve_started_{false};
  std::atomic<bool> serve_ended_{false};
  std::atomic<uint64_t> replies_{0};
};

// True when an "Accept-Encoding" value accepts "br": the coding is listed
// (letter case aside) without a q-value of 0.
bool AcceptsBrotli(std::string_view accept_encoding);

}  // namespace orvane::mock
