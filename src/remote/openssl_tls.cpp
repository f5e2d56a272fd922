#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <exception>

#include "platform/platform.h"
#include "remote/tls.h"
#include "text/printable.h"

namespace orvane::remote {
namespace {

namespace ssl = boost::asio::ssl;

constexpr size_t kMaxPemBytes = size_t{1} << 20;
constexpr size_t kMaxSubjectChars = 200;
// TLS 1.2's ciphers: ECDHE key exchange with AES-GCM or ChaCha20-Poly1305.
constexpr char kTls12Ciphers[] = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL";

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A passphrase is never asked for: a protected key is no usable key.
int NoPassphrase(char*, int, int, void*) { return 0; }

std::unique_ptr<BIO, BioFree> MemoryOf(const std::string& pem) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// "CN=host.example, until 2027-01-02 20:00 UTC" of |cert|.
std::string Describe(X509* cert) {
  std::string subject;
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (out && X509_NAME_print_ex(out.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) >= 0) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(out.get(), &data);
    if (n > 0 && data != nullptr) subject.assign(data, static_cast<size_t>(n));
  }
  if (subject.size() > kMaxSubjectChars) subject = subject.substr(0, kMaxSubjectChars) + "...";
  std::string found =
      "certificate " + (subject.empty() ? "without a subject" : text::Printable(subject));
  std::tm until{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &until) == 1) {
    char when[40];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d UTC", until.tm_year + 1900,
                  until.tm_mon + 1, until.tm_mday, until.tm_hour, until.tm_min);
    found += std::string(", until ") + when;
  }
  return found;
}

Expected<ServerTls> Make(const std::string& cert_file, const std::string& key_file) {
  Expected<std::string> cert_pem =
      platform::ReadWholeFile(cert_file, kMaxPemBytes, platform::Links::kFollow);
  if (!cert_pem) return Fail("MCP_TLS_CERT_FILE: " + cert_pem.error().text);
  Expected<std::string> key_pem =
      platform::ReadWholeFile(key_file, kMaxPemBytes, platform::Links::kFollow);
  if (!key_pem) return Fail("MCP_TLS_KEY_FILE: " + key_pem.error().text);

  std::unique_ptr<BIO, BioFree> cert_in = MemoryOf(*cert_pem);
  std::unique_ptr<X509, X509Free> cert(
      cert_in ? PEM_read_bio_X509(cert_in.get(), nullptr, NoPassphrase, nullptr) : nullptr);
  if (!cert) {
    return Fail("MCP_TLS_CERT_FILE: " + text::Printable(cert_file) + " holds no PEM certificate");
  }
  std::unique_ptr<BIO, BioFree> key_in = MemoryOf(*key_pem);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      key_in ? PEM_read_bio_PrivateKey(key_in.get(), nullptr, NoPassphrase, nullptr) : nullptr);
  if (!key) {
    return Fail("MCP_TLS_KEY_FILE: " + text::Printable(key_file) +
                " holds no PEM private key without a passphrase");
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return Fail("MCP_TLS_KEY_FILE: the key in " + text::Printable(key_file) +
                " does not match the certificate of MCP_TLS_CERT_FILE");
  }

  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  boost::system::error_code ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1 | ssl::context::no_compression |
                           ssl::context::single_dh_use,
                       ec);
  if (ec) return Fail("MCP_TLS_CERT_FILE: the TLS options: " + ec.message());
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
    return Fail("MCP_TLS_CERT_FILE: the TLS options were refused");
  }
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_default_passwd_cb(native, NoPassphrase);
  context->use_certificate_chain(boost::asio::buffer(*cert_pem), ec);
  if (ec) {
    return Fail("MCP_TLS_CERT_FILE: the chain in " + text::Printable(cert_file) +
                " was refused: " + ec.message());
  }
  if (SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
    return Fail("MCP_TLS_KEY_FILE: the key in " + text::Printable(key_file) +
                " does not match the certificate of MCP_TLS_CERT_FILE");
  }
  return ServerTls{std::move(context), Describe(cert.get())};
}

}  // namespace

Expected<ServerTls> MakeServerTls(const std::string& cert_file, const std::string& key_file) {
  // Boost.Asio throws when OpenSSL cannot make a context at all (no memory).
  try {
    Expected<ServerTls> made = Make(cert_file, key_file);
    ERR_clear_error();
    return made;
  } catch (const std::exception& e) {
    ERR_clear_error();
    return Fail(std::string("MCP_TLS_CERT_FILE: no TLS context: ") + e.what());
  }
}

}  // namespace orvane::remote
