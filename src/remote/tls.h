#pragma once
// The HTTPS side of the HTTP front: the server's TLS context (Boost.Asio's
// SSL over OpenSSL), made from MCP_TLS_CERT_FILE and MCP_TLS_KEY_FILE.

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "result.h"

namespace orvane::remote {

// A server's TLS context and what --check says of its certificate.
struct ServerTls {
  std::unique_ptr<boost::asio::ssl::context> context;
  // "certificate CN=host.example, until 2027-01-02 20:00 UTC"
  std::string summary;
};

// The context of a TLS server for the PEM certificate chain in |cert_file|
// and the PEM private key in |key_file| (each at most 1 MiB, links
// followed): TLS 1.2 and later, no compression, no renegotiation, forward-
// secret AEAD ciphers for TLS 1.2 and OpenSSL's defaults for TLS 1.3. A
// failure is one line naming the setting and the file, never quoting it:
// unreadable, no certificate, no key (a key protected by a passphrase is
// none: nothing is asked), or a key that does not match the certificate.
Expected<ServerTls> MakeServerTls(const std::string& cert_file, const std::string& key_file);

}  // namespace orvane::remote
