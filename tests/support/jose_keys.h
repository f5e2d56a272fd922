#pragma once
// Keys made at test time with OpenSSL and the JOSE forms the tests need of
// them: the public key as a JWK, and a compact JWS signed with the private
// key, as an authorization server makes one.

#include <string>
#include <string_view>

#include "json/json.h"
#include "oauth/jwks.h"

namespace orvane::oauth::testing {

// A key pair of one type: RSA 2048, EC P-256 or Ed25519.
struct KeyPair {
  KeyType type = KeyType::kRsa;
  Pkey pkey;  // private and public
};

KeyPair MakeRsa();
KeyPair MakeEc();
KeyPair MakeEd25519();

// The public JWK of |pair| with the key id |kid| ("kty" and the members of
// its type; no "alg", no "use").
Json PublicJwk(const KeyPair& pair, std::string_view kid);

// The JWKS document holding |jwks| (an array of JWKs).
std::string JwksDocument(const Json& jwks);

// The public key of |pair| in PEM ("-----BEGIN PUBLIC KEY-----"), as the
// HMAC-secret confusion uses it.
std::string PublicPem(const KeyPair& pair);

// base64url(header) "." base64url(payload), the text a JWS signs.
std::string SigningInput(const Json& header, const Json& payload);

// The JOSE signature of |input| under |alg| ("RS256", "PS256", "ES256",
// "EdDSA") with |pair|'s private key, as raw bytes (ES256: r || s).
std::string Sign(std::string_view alg, const KeyPair& pair, std::string_view input);

// A compact JWS: |header| and |payload| signed under header["alg"].
std::string SignedToken(const Json& header, const Json& payload, const KeyPair& pair);

}  // namespace orvane::oauth::testing
