// JWT access tokens over OpenSSL 3: the signature with EVP_DigestVerify, the
// claims with the project's JSON reader.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cmath>
#include <limits>
#include <optional>

#include "json/reader.h"
#include "oauth/jwt.h"
#include "text/base64.h"

namespace orvane::oauth {
namespace {

using MdCtx = platform::UniqueHandle<EVP_MD_CTX*, nullptr, &EVP_MD_CTX_free>;
using EcdsaSig = platform::UniqueHandle<ECDSA_SIG*, nullptr, &ECDSA_SIG_free>;

enum class Alg { kRs256, kPs256, kEs256, kEdDsa };

struct AlgInfo {
  std::string_view name;
  Alg alg;
  KeyType type;
};

constexpr AlgInfo kAllowed[] = {
    {"RS256", Alg::kRs256, KeyType::kRsa},
    {"PS256", Alg::kPs256, KeyType::kRsa},
    {"ES256", Alg::kEs256, KeyType::kEc},
    {"EdDSA", Alg::kEdDsa, KeyType::kOkp},
};

constexpr size_t kEs256SignatureSize = 64;

tl::unexpected<Error> Refuse(std::string reason) { return Fail(std::move(reason)); }

// An algorithm name from the token for the log: kept only when it is short
// and made of letters and digits, as every registered name is.
std::string AlgForLog(std::string_view name) {
  if (name.empty() || name.size() > 16) return "(not a name)";
  for (const char c : name) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return "(not a name)";
  }
  return std::string(name);
}

// The JSON object that the base64url |part| holds.
Expected<Json> ReadObject(std::string_view part, std::string_view what) {
  Expected<std::string> bytes = base64::DecodeUrl(part);
  if (!bytes) return Refuse("malformed token: " + std::string(what) + " is not base64url");
  Expected<Json> value = json::Parse(*bytes);
  if (!value || !value->is_object())
    return Refuse("malformed token: " + std::string(what) + " is not a JSON object");
  return value;
}

// The JOSE form of an ECDSA signature (r and s, 32 bytes each, big-endian:
// RFC 7518, section 3.4) as the DER that OpenSSL verifies.
std::optional<std::string> EcdsaDer(std::string_view jose) {
  if (jose.size() != kEs256SignatureSize) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(jose.data());
  EcdsaSig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (size <= 0) return std::nullopt;
  std::string der(static_cast<size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_ECDSA_SIG(sig.get(), &out) != size) return std::nullopt;
  return der;
}

// True when |signature| is |key|'s signature of |input| under |alg|.
bool SignatureHolds(Alg alg, EVP_PKEY* key, std::string_view input, std::string_view signature) {
  std::string der;
  if (alg == Alg::kEs256) {
    std::optional<std::string> converted = EcdsaDer(signature);
    if (!converted) return false;
    der = std::move(*converted);
    signature = der;
  }
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  EVP_PKEY_CTX* pctx = nullptr;
  // Ed25519 hashes inside the algorithm: no digest is named.
  const EVP_MD* md = alg == Alg::kEdDsa ? nullptr : EVP_sha256();
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) != 1) return false;
  if (alg == Alg::kPs256) {
    // RSASSA-PSS with SHA-256, MGF1 with SHA-256 and a salt of the digest's
    // length (RFC 7518, section 3.5).
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1) {
      return false;
    }
  }
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                          input.size()) == 1;
}

// A NumericDate claim (seconds since the epoch, maybe with a fraction) as
// whole seconds; nullopt when |value| is not a number in range.
std::optional<std::int64_t> Seconds(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(std::floor(d));
  }
  return std::nullopt;
}

// The time claim |name| of |claims|: nullopt inside when absent; an error
// when present and not a NumericDate.
Expected<std::optional<std::int64_t>> TimeClaim(const Json& claims, const char* name) {
  const auto it = claims.find(name);
  if (it == claims.end()) return std::optional<std::int64_t>();
  std::optional<std::int64_t> seconds = Seconds(*it);
  if (!seconds) return Refuse(std::string("malformed token: \"") + name + "\" is not a date");
  return seconds;
}

// The scopes of "scope" (space-separated) and "scp" (an array, or a
// space-separated string as some servers write it).
Expected<std::vector<std::string>> Scopes(const Json& claims) {
  std::vector<std::string> scopes;
  const auto split = [&](std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) scopes.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  };
  if (const auto it = claims.find("scope"); it != claims.end()) {
    if (!it->is_string()) return Refuse("malformed token: \"scope\" is not a string");
    split(it->get_ref<const std::string&>());
  }
  if (const auto it = claims.find("scp"); it != claims.end()) {
    if (it->is_string()) {
      split(it->get_ref<const std::string&>());
    } else if (it->is_array()) {
      for (const Json& scope : *it) {
        if (!scope.is_string()) return Refuse("malformed token: \"scp\" holds a non-string");
        scopes.push_back(scope.get<std::string>());
      }
    } else {
      return Refuse("malformed token: \"scp\" is neither an array nor a string");
    }
  }
  return scopes;
}

// The claims checked against |expectations| at |now_s|.
Expected<Claims> CheckClaims(const Json& payload, const Expectations& expectations,
                             std::int64_t now_s) {
  const auto iss = payload.find("iss");
  if (iss == payload.end() || !iss->is_string() || *iss != expectations.issuer)
    return Refuse("wrong issuer");

  const auto aud = payload.find("aud");
  if (aud == payload.end()) return Refuse("no audience");
  bool ours = false;
  if (aud->is_string()) {
    ours = *aud == expectations.audience;
  } else if (aud->is_array()) {
    for (const Json& one : *aud) ours = ours || (one.is_string() && one == expectations.audience);
  } else {
    return Refuse("malformed token: \"aud\" is neither a string nor an array");
  }
  if (!ours) return Refuse("audience is another resource");

  const std::int64_t leeway = kClockLeeway.count();
  Expected<std::optional<std::int64_t>> exp = TimeClaim(payload, "exp");
  if (!exp) return Fail(exp.error());
  if (!*exp) return Refuse("no expiry");
  if (now_s >= **exp + leeway) return Refuse("expired");
  for (const char* name : {"nbf", "iat"}) {
    Expected<std::optional<std::int64_t>> at = TimeClaim(payload, name);
    if (!at) return Fail(at.error());
    if (*at && **at > now_s + leeway) return Refuse(std::string("not yet valid (") + name + ")");
  }

  Claims claims;
  claims.expires_at = **exp;
  if (const auto sub = payload.find("sub"); sub != payload.end() && sub->is_string())
    claims.subject = sub->get<std::string>();
  if (const auto cid = payload.find("client_id"); cid != payload.end() && cid->is_string())
    claims.client_id = cid->get<std::string>();
  Expected<std::vector<std::string>> scopes = Scopes(payload);
  if (!scopes) return Fail(scopes.error());
  claims.scopes = std::move(*scopes);
  for (const std::string& required : expectations.scopes) {
    bool held = false;
    for (const std::string& scope : claims.scopes) held = held || scope == required;
    if (!held) return Fail(ErrorKind::kInsufficientScope, "missing scope " + required);
  }
  return claims;
}

}  // namespace

Expected<Claims> Verify(std::string_view token, const KeySet& keys,
                        const Expectations& expectations,
                        std::chrono::system_clock::time_point now) {
  if (expectations.issuer.empty() || expectations.audience.empty())
    return Refuse("no issuer or audience to check the token against");
  if (token.size() > kMaxTokenBytes)
    return Fail(ErrorKind::kTooLarge,
                "token larger than " + std::to_string(kMaxTokenBytes) + " bytes");
  const size_t dot1 = token.find('.');
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return Refuse("malformed token: not three parts");
  const std::string_view header_part = token.substr(0, dot1);
  const std::string_view payload_part = token.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string_view signature_part = token.substr(dot2 + 1);
  // An empty signature is left to the algorithm check: "alg": "none" has one.
  if (header_part.empty() || payload_part.empty()) return Refuse("malformed token: an empty part");

  Expected<Json> header = ReadObject(header_part, "header");
  if (!header) return Fail(header.error());
  const auto alg_member = header->find("alg");
  if (alg_member == header->end() || !alg_member->is_string())
    return Refuse("malformed token: no \"alg\"");
  const std::string& alg_name = alg_member->get_ref<const std::string&>();
  const AlgInfo* info = nullptr;
  for (const AlgInfo& allowed : kAllowed) {
    if (allowed.name == alg_name) info = &allowed;
  }
  if (info == nullptr) return Refuse("algorithm not allowed: " + AlgForLog(alg_name));
  // Extensions that must be understood (RFC 7515, section 4.1.11): none are.
  if (header->contains("crit")) return Refuse("malformed token: \"crit\" header");
  const auto kid_member = header->find("kid");
  if (kid_member == header->end() || !kid_member->is_string())
    return Refuse("malformed token: no \"kid\"");
  const std::string& kid = kid_member->get_ref<const std::string&>();

  bool other_type = false;
  const PublicKey* key = keys.Find(kid, info->type, &other_type);
  if (key == nullptr) {
    if (other_type) return Refuse("key type does not match algorithm " + alg_name);
    return Fail(ErrorKind::kUnknownKey, "unknown key id");
  }
  if (!key->alg.empty() && key->alg != alg_name)
    return Refuse("key is for another algorithm than " + alg_name);

  Expected<std::string> signature = base64::DecodeUrl(signature_part);
  if (!signature) return Refuse("malformed token: signature is not base64url");
  const bool holds = SignatureHolds(info->alg, key->key.get(), token.substr(0, dot2), *signature);
  ERR_clear_error();
  if (!holds) return Refuse("bad signature");

  Expected<Json> payload = ReadObject(payload_part, "payload");
  if (!payload) return Fail(payload.error());
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Expected<Claims> claims = CheckClaims(*payload, expectations, now_s);
  if (!claims) return claims;
  claims->alg = alg_name;
  claims->kid = kid;
  return claims;
}

}  // namespace orvane::oauth
