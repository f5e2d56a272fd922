// The JWKS reader over OpenSSL 3: each JWK's members become key parameters
// (OSSL_PARAM) and EVP_PKEY_fromdata builds the key from them.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include <string>

#include "json/reader.h"
#include "oauth/jwks.h"
#include "text/base64.h"

namespace orvane::oauth {
namespace {

using Bignum = platform::UniqueHandle<BIGNUM*, nullptr, &BN_free>;
using ParamBuilder = platform::UniqueHandle<OSSL_PARAM_BLD*, nullptr, &OSSL_PARAM_BLD_free>;
using Params = platform::UniqueHandle<OSSL_PARAM*, nullptr, &OSSL_PARAM_free>;
using PkeyCtx = platform::UniqueHandle<EVP_PKEY_CTX*, nullptr, &EVP_PKEY_CTX_free>;

constexpr size_t kMinRsaBits = 2048;
constexpr size_t kMaxRsaBits = 8192;
constexpr size_t kP256CoordinateSize = 32;
constexpr size_t kEd25519KeySize = 32;

// The string member |name| of |jwk|, or empty when it is absent or not a
// string. Key ids and key members are compared exactly, so the lookup is too.
std::string_view StringMember(const Json& jwk, const char* name) {
  const auto it = jwk.find(name);
  if (it == jwk.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The base64url member |name| decoded, or empty when it is absent or not
// base64url.
std::string BytesMember(const Json& jwk, const char* name) {
  Expected<std::string> bytes = base64::DecodeUrl(StringMember(jwk, name));
  return bytes ? std::move(*bytes) : std::string();
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The key that |fill| describes, of OpenSSL's key type |type_name|, as a
// public key; null when the parameters make none.
template <typename Fill>
Pkey FromData(const char* type_name, Fill fill) {
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder || !fill(builder.get())) return Pkey();
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type_name, nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return Pkey();
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return Pkey();
  return Pkey(raw);
}

// True when OpenSSL's own public-key check passes |key| (for EC: the point
// lies on the curve and is not the point at infinity).
bool PublicCheck(const Pkey& key) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  return ctx && EVP_PKEY_public_check(ctx.get()) == 1;
}

Pkey RsaKey(const Json& jwk) {
  const std::string n = BytesMember(jwk, "n");
  const std::string e = BytesMember(jwk, "e");
  // A modulus has no leading zero byte in a JWK (RFC 7518, section 6.3.1.1),
  // so its length in bytes is its size; e fits a few bytes.
  if (n.empty() || e.empty() || n[0] == '\0' || e.size() > 8) return Pkey();
  if (n.size() * 8 < kMinRsaBits || n.size() * 8 > kMaxRsaBits) return Pkey();
  Bignum bn_n(BN_bin2bn(Bytes(n), static_cast<int>(n.size()), nullptr));
  Bignum bn_e(BN_bin2bn(Bytes(e), static_cast<int>(e.size()), nullptr));
  if (!bn_n || !bn_e) return Pkey();
  return FromData("RSA", [&](OSSL_PARAM_BLD* b) {
    return OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, bn_n.get()) == 1 &&
           OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, bn_e.get()) == 1;
  });
}

Pkey EcKey(const Json& jwk) {
  if (StringMember(jwk, "crv") != "P-256") return Pkey();
  const std::string x = BytesMember(jwk, "x");
  const std::string y = BytesMember(jwk, "y");
  if (x.size() != kP256CoordinateSize || y.size() != kP256CoordinateSize) return Pkey();
  // The uncompressed point: 0x04, x, y (SEC 1, section 2.3.3).
  std::string point = "\x04" + x + y;
  Pkey key = FromData("EC", [&](OSSL_PARAM_BLD* b) {
    return OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
           OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                            point.size()) == 1;
  });
  if (key && !PublicCheck(key)) return Pkey();
  return key;
}

Pkey OkpKey(const Json& jwk) {
  if (StringMember(jwk, "crv") != "Ed25519") return Pkey();
  std::string x = BytesMember(jwk, "x");
  if (x.size() != kEd25519KeySize) return Pkey();
  return FromData("ED25519", [&](OSSL_PARAM_BLD* b) {
    return OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, x.data(), x.size()) == 1;
  });
}

// True when |jwk| describes a signing key the server verifies with; |out|
// then holds it.
bool ReadKey(const Json& jwk, PublicKey* out) {
  if (!jwk.is_object()) return false;
  out->kid = std::string(StringMember(jwk, "kid"));
  out->alg = std::string(StringMember(jwk, "alg"));
  if (out->kid.empty()) return false;
  // A key meant for encryption only is not a signing key.
  if (const auto use = jwk.find("use"); use != jwk.end() && *use != "sig") return false;
  const std::string_view kty = StringMember(jwk, "kty");
  if (kty == "RSA") {
    out->type = KeyType::kRsa;
    out->key = RsaKey(jwk);
  } else if (kty == "EC") {
    out->type = KeyType::kEc;
    out->key = EcKey(jwk);
  } else if (kty == "OKP") {
    out->type = KeyType::kOkp;
    out->key = OkpKey(jwk);
  }
  // What failed in OpenSSL is a key skipped, not an error for later calls.
  ERR_clear_error();
  return static_cast<bool>(out->key);
}

}  // namespace

const PublicKey* KeySet::Find(std::string_view kid, KeyType type, bool* other_type) const {
  bool other = false;
  for (const PublicKey& key : keys_) {
    if (key.kid != kid) continue;
    if (key.type == type) return &key;
    other = true;
  }
  if (other_type != nullptr) *other_type = other;
  return nullptr;
}

Expected<KeySet> ParseJwks(std::string_view document) {
  Expected<Json> parsed = json::Parse(document);
  if (!parsed) return Fail("JWKS: " + parsed.error().text);
  const auto keys = parsed->is_object() ? parsed->find("keys") : parsed->end();
  if (!parsed->is_object() || keys == parsed->end() || !keys->is_array())
    return Fail("JWKS: no \"keys\" array");
  if (keys->size() > kMaxKeys) return Fail("JWKS: more than " + std::to_string(kMaxKeys) + " keys");
  KeySet set;
  for (const Json& jwk : *keys) {
    PublicKey key;
    if (ReadKey(jwk, &key)) {
      set.keys_.push_back(std::move(key));
    } else {
      ++set.skipped_;
    }
  }
  return set;
}

}  // namespace orvane::oauth
