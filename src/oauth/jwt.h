#pragma once
// Access tokens as JWTs (RFC 9068): a compact JWS (RFC 7515) signed by the
// authorization server, its signature checked against the server's keys
// (jwks.h) and its claims against what this resource expects. Linux only
// (OpenSSL's libcrypto).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oauth/jwks.h"
#include "result.h"

namespace orvane::oauth {

// The longest token read; a longer one is refused before it is parsed.
inline constexpr size_t kMaxTokenBytes = 16 * 1024;

// How far the clocks of the authorization server and this server may differ.
inline constexpr std::chrono::seconds kClockLeeway{60};

// What a token must carry to be accepted here.
struct Expectations {
  // The "iss" the token must have, compared exactly.
  std::string issuer;
  // The resource: "aud" (a string or an array) must contain it (RFC 8707).
  std::string audience;
  // Every scope the token must hold, from "scope" or "scp".
  std::vector<std::string> scopes;
};

// What an accepted token says of its caller, for the log.
struct Claims {
  std::string subject;    // "sub", empty when absent
  std::string client_id;  // "client_id", empty when absent
  std::vector<std::string> scopes;
  std::string alg;
  std::string kid;
  std::int64_t expires_at = 0;  // "exp", seconds since the epoch
};

// Verifies |token| against |keys| and |expectations| at the time |now|.
// Accepted: the claims. Refused: an error whose text is the reason, for the
// log, never holding the token or any part of it, whose kind is
//   kUnknownKey          no key of the set has the token's "kid" (the
//                        caller may fetch the keys again, and retry once);
//   kInsufficientScope   a valid token lacking a required scope;
//   kTooLarge            over kMaxTokenBytes, refused before parsing;
//   kOther               any other refusal: malformed, algorithm not
//                        allowed, key of another type, bad signature,
//                        issuer, audience, expired, not yet valid.
// Algorithms: RS256, PS256, ES256 and EdDSA (Ed25519), each only with a key
// of its type; "none" and the HMAC algorithms never.
Expected<Claims> Verify(std::string_view token, const KeySet& keys,
                        const Expectations& expectations,
                        std::chrono::system_clock::time_point now);

}  // namespace orvane::oauth
