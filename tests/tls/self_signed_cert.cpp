#include "tls/self_signed_cert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace orvane::testing {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making a test certificate: ") + what);
}

// Adds the extension |nid| with the value |value| (OpenSSL's configuration
// notation) to |cert|, which is its own issuer.
void AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  Check(ext != nullptr, "extension");
  Check(X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

}  // namespace

SelfSignedCert MakeSelfSignedCert(const std::string& common_name, const std::string& alt_name) {
  SelfSignedCert out;
  out.key.reset(EVP_EC_gen("P-256"));
  Check(out.key != nullptr, "key");
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  Check(cert != nullptr, "certificate");
  Check(X509_set_version(cert, X509_VERSION_3) == 1, "version");

  std::unique_ptr<BIGNUM, BnFree> serial(BN_new());
  Check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr, "serial");

  Check(X509_gmtime_adj(X509_getm_notBefore(cert), -60) != nullptr, "validity");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 60 * 60) != nullptr, "validity");

  X509_NAME* name = X509_get_subject_name(cert);
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "subject");
  Check(X509_set_issuer_name(cert, name) == 1, "issuer");
  Check(X509_set_pubkey(cert, out.key.get()) == 1, "public key");

  AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(cert, NID_subject_key_identifier, "hash");
  AddExtension(cert, NID_subject_alt_name, alt_name);
  Check(X509_sign(cert, out.key.get(), EVP_sha256()) > 0, "signature");

  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  Check(size > 0 && data != nullptr, "PEM");
  out.pem.assign(data, static_cast<size_t>(size));
  return out;
}

}  // namespace orvane::testing
