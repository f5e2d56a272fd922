#pragma once
// An HTTPS server on 127.0.0.1 for TLS tests: one fixed reply to every GET.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace orvane::testing {

class HttpsStub {
 public:
  // Listens on 127.0.0.1 at a free port in a background thread, presenting
  // |cert| (signed with |key|; both are copied by reference count), and
  // answers every GET with status 200 and |body|. Throws std::runtime_error
  // when the TLS setup fails or no port can be bound.
  HttpsStub(X509* cert, EVP_PKEY* key, std::string body);
  ~HttpsStub();
  HttpsStub(const HttpsStub&) = delete;
  HttpsStub& operator=(const HttpsStub&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" followed by |path|.
  std::string Url(const std::string& path) const;
  // Requests answered so far; a client that refuses the handshake sends none.
  int answered() const { return answered_.load(); }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> answered_{0};
};

}  // namespace orvane::testing
