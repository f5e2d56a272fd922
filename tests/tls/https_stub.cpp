#include "tls/https_stub.h"

#include <httplib.h>
#include <signal.h>

#include <stdexcept>
#include <utility>

namespace orvane::testing {

HttpsStub::HttpsStub(X509* cert, EVP_PKEY* key, std::string body)
    : server_(std::make_unique<httplib::SSLServer>(cert, key)) {
  // A client that drops the connection mid-reply must not end the test.
  signal(SIGPIPE, SIG_IGN);
  if (!server_->is_valid()) throw std::runtime_error("HTTPS stub: TLS setup failed");
  // Idle kept-alive connections close soon, so the destructor never waits long.
  server_->set_keep_alive_timeout(1);
  server_->Get(".*",
               [this, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
                 ++answered_;
                 res.set_content(body, "text/plain");
               });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HTTPS stub: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

HttpsStub::~HttpsStub() {
  server_->stop();
  thread_.join();
}

std::string HttpsStub::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace orvane::testing
