#include "support/jose_keys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "text/base64.h"

namespace orvane::oauth::testing {
namespace {

using Bignum = platform::UniqueHandle<BIGNUM*, nullptr, &BN_free>;
using MdCtx = platform::UniqueHandle<EVP_MD_CTX*, nullptr, &EVP_MD_CTX_free>;
using Bio = platform::UniqueHandle<BIO*, nullptr, &BIO_free>;
using EcdsaSig = platform::UniqueHandle<ECDSA_SIG*, nullptr, &ECDSA_SIG_free>;

// A step of the test's own OpenSSL use that failed: the test cannot go on.
[[noreturn]] void Broken(const char* what) { throw std::runtime_error(what); }

std::string Bytes(const BIGNUM* bn, int size) {
  std::string out(static_cast<size_t>(size), '\0');
  if (BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), size) != size)
    Broken("BN_bn2binpad");
  return out;
}

std::string BnParam(const EVP_PKEY* pkey, const char* name, int size = 0) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &raw) != 1) Broken(name);
  Bignum bn(raw);
  return Bytes(bn.get(), size > 0 ? size : BN_num_bytes(bn.get()));
}

}  // namespace

KeyPair MakeRsa() {
  KeyPair pair{KeyType::kRsa, Pkey(EVP_RSA_gen(2048))};
  if (!pair.pkey) Broken("RSA key");
  return pair;
}

KeyPair MakeEc() {
  KeyPair pair{KeyType::kEc, Pkey(EVP_EC_gen("P-256"))};
  if (!pair.pkey) Broken("EC key");
  return pair;
}

KeyPair MakeEd25519() {
  KeyPair pair{KeyType::kOkp, Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))};
  if (!pair.pkey) Broken("Ed25519 key");
  return pair;
}

Json PublicJwk(const KeyPair& pair, std::string_view kid) {
  Json jwk = {{"kid", kid}};
  switch (pair.type) {
    case KeyType::kRsa:
      jwk["kty"] = "RSA";
      jwk["n"] = base64::EncodeUrl(BnParam(pair.pkey.get(), OSSL_PKEY_PARAM_RSA_N));
      jwk["e"] = base64::EncodeUrl(BnParam(pair.pkey.get(), OSSL_PKEY_PARAM_RSA_E));
      break;
    case KeyType::kEc:
      jwk["kty"] = "EC";
      jwk["crv"] = "P-256";
      jwk["x"] = base64::EncodeUrl(BnParam(pair.pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32));
      jwk["y"] = base64::EncodeUrl(BnParam(pair.pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32));
      break;
    case KeyType::kOkp: {
      std::string x(32, '\0');
      size_t size = x.size();
      if (EVP_PKEY_get_raw_public_key(pair.pkey.get(), reinterpret_cast<unsigned char*>(x.data()),
                                      &size) != 1 ||
          size != 32)
        Broken("Ed25519 public key");
      jwk["kty"] = "OKP";
      jwk["crv"] = "Ed25519";
      jwk["x"] = base64::EncodeUrl(x);
      break;
    }
  }
  return jwk;
}

std::string JwksDocument(const Json& jwks) { return Json{{"keys", jwks}}.dump(); }

std::string PublicPem(const KeyPair& pair) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), pair.pkey.get()) != 1) Broken("PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string SigningInput(const Json& header, const Json& payload) {
  return base64::EncodeUrl(header.dump()) + "." + base64::EncodeUrl(payload.dump());
}

std::string Sign(std::string_view alg, const KeyPair& pair, std::string_view input) {
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  const EVP_MD* md = alg == "EdDSA" ? nullptr : EVP_sha256();
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, pair.pkey.get()) != 1)
    Broken("EVP_DigestSignInit");
  if (alg == "PS256" && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
                         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1))
    Broken("PSS padding");
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  size_t size = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &size, in, input.size()) != 1) Broken("sign size");
  std::string sig(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size, in,
                     input.size()) != 1)
    Broken("EVP_DigestSign");
  sig.resize(size);
  if (alg != "ES256") return sig;
  // OpenSSL signs ECDSA in DER; JOSE writes r and s, 32 bytes each.
  const auto* der = reinterpret_cast<const unsigned char*>(sig.data());
  EcdsaSig ecdsa(d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(sig.size())));
  if (!ecdsa) Broken("d2i_ECDSA_SIG");
  return Bytes(ECDSA_SIG_get0_r(ecdsa.get()), 32) + Bytes(ECDSA_SIG_get0_s(ecdsa.get()), 32);
}

std::string SignedToken(const Json& header, const Json& payload, const KeyPair& pair) {
  const std::string input = SigningInput(header, payload);
  return input + "." + base64::EncodeUrl(Sign(header.at("alg").get<std::string>(), pair, input));
}

}  // namespace orvane::oauth::testing
