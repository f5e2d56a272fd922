#pragma once
// Certificates made at run time for TLS tests: nothing is kept on disk
// beyond what a test writes itself.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace orvane::testing {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A P-256 key and a certificate signed with that same key.
struct SelfSignedCert {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::string pem;  // the certificate in PEM form, for a CA file
};

// Makes a certificate valid from a minute ago for one day, with the subject
// common name |common_name| and the subject alternative name |alt_name| in
// OpenSSL's notation ("IP:127.0.0.1", "DNS:host.example"). Its serial number
// is random, so two certificates with one name still differ. Throws
// std::runtime_error when OpenSSL fails.
SelfSignedCert MakeSelfSignedCert(const std::string& common_name, const std::string& alt_name);

}  // namespace orvane::testing
