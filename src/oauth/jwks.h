#pragma once
// The public keys of an authorization server, read from its JSON Web Key Set
// (RFC 7517): RSA keys (n, e), EC keys on P-256 (crv, x, y) and Ed25519 keys
// (OKP, crv, x), each made an OpenSSL key with EVP_PKEY_fromdata and found
// by its key id. Linux only (OpenSSL's libcrypto).

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_handle.h"
#include "result.h"

namespace orvane::oauth {

// The most keys a set may hold; a document with more is refused.
inline constexpr size_t kMaxKeys = 64;

// The one owner of an OpenSSL key.
using Pkey = platform::UniqueHandle<EVP_PKEY*, nullptr, &EVP_PKEY_free>;

// The JWK key types the server verifies with.
enum class KeyType { kRsa, kEc, kOkp };

// One public key of the set.
struct PublicKey {
  std::string kid;
  KeyType type = KeyType::kRsa;
  // The key's "alg" member when it has one (the only algorithm it may be
  // used with), empty otherwise.
  std::string alg;
  Pkey key;
};

// The keys of one JWKS document, found by key id. Move-only.
class KeySet {
 public:
  // The key whose id is |kid|, of the type |type|, or null. When no key of
  // that type has the id, |other_type| (if not null) is set to whether a key
  // of another type has it.
  const PublicKey* Find(std::string_view kid, KeyType type, bool* other_type = nullptr) const;

  // The keys held, in the document's order.
  const std::vector<PublicKey>& keys() const { return keys_; }
  // How many keys of the document were left out: no "kid", a use other than
  // "sig", a type or curve not verified here, members that make no key.
  size_t skipped() const { return skipped_; }

 private:
  friend Expected<KeySet> ParseJwks(std::string_view document);
  std::vector<PublicKey> keys_;
  size_t skipped_ = 0;
};

// Reads the JWKS |document| (its size bounded by the caller). Fails when it
// is not JSON, has no "keys" array, or holds more than kMaxKeys entries; a
// key that cannot be used is skipped and counted, not fatal, so that one
// key of an unknown type does not take the issuer's other keys away. RSA
// keys need a modulus of 2048 to 8192 bits; EC points are checked to lie on
// the curve.
Expected<KeySet> ParseJwks(std::string_view document);

}  // namespace orvane::oauth
