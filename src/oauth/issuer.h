#pragma once
// The authorization server as this resource server sees it: its metadata
// found by discovery (RFC 8414, or OpenID Connect Discovery), its keys read
// from the metadata's jwks_uri and held, fetched again on demand at most once
// per kRefetchInterval, and an access token checked against them. Linux only
// (the keys are OpenSSL's).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oauth/jwks.h"
#include "oauth/jwt.h"
#include "result.h"

namespace orvane::oauth {

// The least time between two fetches of the keys that tokens asked for (an
// unknown key id, or no keys held yet).
inline constexpr std::chrono::seconds kRefetchInterval{60};

// Hands |done| exactly once the body of a GET of |url|, or why it failed. It
// may call |done| before it returns or later, on any thread.
using FetchDone = std::function<void(Expected<std::string>)>;
using Fetch = std::function<void(const std::string& url, FetchDone done)>;

// The URLs of |issuer|'s metadata, in the order they are tried: the RFC 8414
// form (the well-known part put before the issuer's path), then the OpenID
// Connect forms (before the path, then after it, for an issuer with a path).
// Fails when |issuer| is no http(s) URL.
Expected<std::vector<std::string>> MetadataUrls(std::string_view issuer);

// The JWKS URL of the metadata document |document|, which must name
// |issuer| exactly as its "issuer"; the error says what is wrong with it.
Expected<std::string> JwksUriOf(std::string_view document, std::string_view issuer);

// What discovery finds: the JWKS URL and the keys there.
struct Discovered {
  std::string jwks_uri;
  KeySet keys;
};

// Reads |issuer|'s metadata (each of MetadataUrls in turn, until one answers
// a document for this issuer), then the JWKS it names. |done| is called once,
// with the keys or with every URL's failure in one line.
void Discover(const Fetch& fetch, const std::string& issuer,
              std::function<void(Expected<Discovered>)> done);

// Reads the JWKS at |jwks_uri|: a set with at least one usable key.
void FetchKeys(const Fetch& fetch, const std::string& jwks_uri,
               std::function<void(Expected<KeySet>)> done);

// The names of the keys' algorithms, for --check: each key's "alg", or its
// type's ("RSA", "EC P-256", "Ed25519") when it has none; one of each.
std::vector<std::string> KeyAlgorithms(const KeySet& keys);

// The keys of one issuer, held for every request. Safe to use from several
// threads; the fetch's callbacks may come on any thread.
class IssuerKeys {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using KeysDone = std::function<void(std::shared_ptr<const KeySet>)>;

  // |fetch| must outlive this object and every fetch it started. |clock|
  // gives the time the refetch interval is counted in.
  IssuerKeys(std::string issuer, Fetch fetch, Clock clock = &std::chrono::steady_clock::now);

  // Discovery at start, once: the keys once it ends; a failure is logged in
  // one line and leaves the keys to be fetched on demand.
  void Start();

  // The keys held now; null while none have been fetched.
  std::shared_ptr<const KeySet> Current() const;

  // Fetches the keys again (discovery first while no JWKS URL is known) when
  // no fetch on demand started within kRefetchInterval, and hands |done| the
  // keys held after it. A request while a fetch runs waits for that fetch;
  // one within the interval after the last is handed the keys held at once.
  // Keys already held stay when a fetch fails. |done| may run before this
  // returns.
  void Refetch(KeysDone done);

  const std::string& issuer() const { return issuer_; }

 private:
  // Starts a fetch; |in_flight_| set by the caller.
  void Run(bool at_start);
  void Finish(Expected<Discovered> found, bool at_start);

  const std::string issuer_;
  const Fetch fetch_;
  const Clock clock_;
  mutable std::mutex mu_;
  std::string jwks_uri_;                // empty until discovered
  std::shared_ptr<const KeySet> keys_;  // null until fetched
  bool in_flight_ = false;              // a fetch runs
  std::vector<KeysDone> waiting_;       // for the fetch that runs
  std::optional<std::chrono::steady_clock::time_point> last_demand_;
};

// Checks |token| against |keys|' set and |expectations| at the time |now|
// gives: a token under a key id the set does not hold (or any token while no
// keys are held) makes the keys be fetched again once (IssuerKeys::Refetch)
// and is checked again with what it brings. |done| gets Verify's outcome, or
// kUnavailable while no keys are known at all. It may run before this
// returns, or later on the fetch's thread.
void CheckToken(IssuerKeys& keys, std::string token, const Expectations& expectations,
                std::function<std::chrono::system_clock::time_point()> now,
                std::function<void(Expected<Claims>)> done);

}  // namespace orvane::oauth
