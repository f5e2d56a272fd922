#include "http_front.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>
#include <thread>
#include <utility>

#include "brotli.h"
#include "json/reader.h"
#include "log/log.h"

namespace orvane::mock {
namespace {

// A content type with a parameter: the HTTP library compresses only bare
// "application/json" by itself, so with this one the encoding stays ours.
constexpr char kContentType[] = "application/json; charset=utf-8";
// Longer paths are refused before routing (the router matches paths with
// regular expressions, whose cost grows with the length).
constexpr size_t kMaxPathBytes = 2048;

// Trace ids: a random prefix per process and a running number.
std::string NextTraceId() {
  static const std::string prefix = [] {
    std::random_device device;
    char buf[9];
    static constexpr char kDigits[] = "0123456789abcdef";
    uint32_t word = device();
    for (int i = 0; i < 8; ++i, word >>= 4) buf[i] = kDigits[word & 0xF];
    buf[8] = '\0';
    return std::string("sandbox-") + buf + "-";
  }();
  static std::atomic<uint64_t> counter{0};
  return prefix + std::to_string(++counter);
}

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Calls |fn| with each |sep|-separated part of |text|, blanks trimmed; stops
// when |fn| returns true and then returns true.
template <typename Fn>
bool AnyPart(std::string_view text, char sep, Fn fn) {
  for (;;) {
    const size_t end = text.find(sep);
    if (fn(Trim(text.substr(0, end)))) return true;
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 1);
  }
}

// True when a parameter of a coding says "q=0" (or 0.0, 0.000).
bool IsZeroQuality(std::string_view param) {
  if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return false;
  const std::string_view value = Trim(param.substr(2));
  return !value.empty() && value[0] == '0' &&
         value.find_first_not_of("0.") == std::string_view::npos;
}

// The envelope for a request that the HTTP layer refused with |status|.
Outcome HttpLayerRefusal(int status) {
  struct Known {
    int status;
    int code;
    const char* msg;
  };
  static constexpr Known kKnown[] = {
      {400, kCodeMalformed, "malformed HTTP request"},
      {404, kCodeNotFound, "not found"},
      {413, kCodeMalformed, "request body too large"},
      {414, kCodeMalformed, "request target too long"},
  };
  for (const Known& known : kKnown) {
    if (known.status == status) return Refuse(known.code, known.msg);
  }
  return Refuse(status < 500 ? kCodeMalformed : kCodeInternal,
                "request refused with HTTP status " + std::to_string(status));
}

void Reply(const httplib::Request& req, httplib::Response& res, const Outcome& outcome,
           const FrontOptions& options, bool force_brotli) {
  std::string body = EnvelopeText(outcome, NextTraceId());
  res.status = HttpStatusFor(outcome.fault ? outcome.fault->code : kCodeOk);
  if (force_brotli || AcceptsBrotli(req.get_header_value("Accept-Encoding"))) {
    if (std::optional<std::string> compressed = BrotliCompress(body)) {
      body = std::move(*compressed);
      res.set_header("Content-Encoding", "br");
    }
  }
  res.set_header("Vary", "Accept-Encoding");
  res.set_content(body, kContentType);
  if (options.log_requests) {
    std::string line = req.method + " " + req.path + " -> " + std::to_string(res.status);
    if (outcome.fault)
      line += " code=" + std::to_string(outcome.fault->code) + " " + outcome.fault->msg;
    log::Line(line);
  }
}

}  // namespace

bool AcceptsBrotli(std::string_view accept_encoding) {
  return AnyPart(accept_encoding, ',', [](std::string_view item) {
    const size_t semi = item.find(';');
    if (!json::EqualFoldAscii(Trim(item.substr(0, semi)), "br")) return false;
    return semi == std::string_view::npos || !AnyPart(item.substr(semi + 1), ';', IsZeroQuality);
  });
}

HttpFront::HttpFront(Sandbox* sandbox, FrontOptions options)
    : sandbox_(sandbox), options_(options), server_(std::make_unique<httplib::Server>()) {
  server_->set_payload_max_length(options_.max_body_bytes);
  // A client keeps one connection for many calls: it is not closed after the
  // library's default of five requests.
  server_->set_keep_alive_max_count(1000);
  // Address reuse lets a restarted sandbox bind at once despite connections
  // of its predecessor in TIME_WAIT. Port sharing (the library's default) is
  // left off: a second sandbox on the same port must fail, not split requests.
  // No Nagle delay (the accepted connections inherit it): a small reply on a
  // kept-alive connection otherwise waits for the client's delayed ACK.
  server_->set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });

  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.path.size() <= kMaxPathBytes) return httplib::Server::HandlerResponse::Unhandled;
    Reply(req, res, Refuse(kCodeMalformed, "request path too long"), options_, ForceBrotli());
    return httplib::Server::HandlerResponse::Handled;
  });

  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    SandboxRequest request;
    request.method = req.method;
    request.path = req.path;
    if (req.has_header("access_token")) request.access_token = req.get_header_value("access_token");
    request.body = req.body;
    request.query = req.params;
    Reply(req, res, sandbox_->Handle(request), options_, ForceBrotli());
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Patch(".*", handle);
  server_->Delete(".*", handle);
  server_->Options(".*", handle);

  // Refusals of the HTTP layer itself (a bad request, a body too large) get
  // an envelope too; replies that already have a body are left alone.
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const int status = res.status;
        Reply(req, res, HttpLayerRefusal(status), options_, ForceBrotli());
        res.status = status;
        return httplib::Server::HandlerResponse::Handled;
      }));

  server_->set_exception_handler(
      [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
        std::string what = "unknown failure";
        try {
          if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        Reply(req, res, Refuse(kCodeInternal, "internal sandbox failure: " + what), options_,
              ForceBrotli());
      });
}

HttpFront::~HttpFront() { Stop(); }

bool HttpFront::ForceBrotli() {
  if (options_.always_brotli) return true;
  return options_.brotli_every != 0 && replies_++ % options_.brotli_every == 0;
}

Expected<void> HttpFront::Bind(const std::string& host, int port, int* bound_port) {
  errno = 0;
  if (port == 0) {
    const int chosen = server_->bind_to_any_port(host);
    if (chosen > 0) {
      *bound_port = chosen;
      return {};
    }
  } else if (server_->bind_to_port(host, port)) {
    *bound_port = port;
    return {};
  }
  std::string reason = errno != 0 ? std::strerror(errno) : "the address cannot be bound";
  return Fail("cannot listen on " + host + ":" + std::to_string(port) + ": " + reason);
}

void HttpFront::Serve() {
  serve_started_ = true;
  if (!stop_requested_) server_->listen_after_bind();
  serve_ended_ = true;
}

void HttpFront::Stop() {
  stop_requested_ = true;
  if (!serve_started_) return;  // Serve, if it comes, sees the request
  // The server only accepts a stop once it runs; wait for it to start, or for
  // Serve to have given up.
  while (!serve_ended_) {
    if (server_->is_running()) {
      server_->stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace orvane::mock
