#include "oauth/issuer.h"

#include <algorithm>
#include <utility>

#include "json/reader.h"
#include "log/log.h"
#include "oauth/url_rules.h"

namespace orvane::oauth {
namespace {

constexpr std::string_view kOAuthMetadata = "/.well-known/oauth-authorization-server";
constexpr std::string_view kOpenIdMetadata = "/.well-known/openid-configuration";

// Tries |urls| from |next| on, gathering each failure in |failures|.
void TryMetadata(const Fetch& fetch, std::shared_ptr<const std::vector<std::string>> urls,
                 size_t next, std::string issuer, std::string failures,
                 std::function<void(Expected<std::string>)> done) {
  if (next >= urls->size()) {
    return done(Fail("no metadata for the issuer \"" + issuer + "\": " + failures));
  }
  const std::string& url = (*urls)[next];
  fetch(url, [&fetch, urls, next, issuer = std::move(issuer), failures = std::move(failures),
              done = std::move(done)](Expected<std::string> body) mutable {
    Expected<std::string> jwks_uri =
        body ? JwksUriOf(*body, issuer) : Expected<std::string>(Fail(body.error()));
    if (jwks_uri) return done(std::move(jwks_uri));
    if (!failures.empty()) failures += "; ";
    failures += (*urls)[next] + ": " + jwks_uri.error().text;
    TryMetadata(fetch, urls, next + 1, std::move(issuer), std::move(failures), std::move(done));
  });
}

std::string_view TypeName(const PublicKey& key) {
  switch (key.type) {
    case KeyType::kRsa:
      return "RSA";
    case KeyType::kEc:
      return "EC P-256";
    case KeyType::kOkp:
      return "Ed25519";
  }
  return "";
}

}  // namespace

Expected<std::vector<std::string>> MetadataUrls(std::string_view issuer) {
  Expected<OriginAndPath> split = SplitUrl(issuer);
  if (!split) return Fail(split.error());
  const std::string& origin = split->origin;
  const std::string& path = split->path;
  std::vector<std::string> urls;
  urls.push_back(origin + std::string(kOAuthMetadata) + path);
  urls.push_back(origin + std::string(kOpenIdMetadata) + path);
  if (!path.empty()) urls.push_back(origin + path + std::string(kOpenIdMetadata));
  return urls;
}

Expected<std::string> JwksUriOf(std::string_view document, std::string_view issuer) {
  Expected<Json> parsed = json::Parse(document);
  if (!parsed || !parsed->is_object()) return Fail("the answer is not a JSON object");
  const Json* named = json::FindMember(*parsed, "issuer");
  if (named == nullptr || !named->is_string()) return Fail("the metadata has no \"issuer\"");
  if (named->get_ref<const std::string&>() != issuer) {
    return Fail("the metadata names another issuer");
  }
  const Json* jwks = json::FindMember(*parsed, "jwks_uri");
  if (jwks == nullptr || !jwks->is_string()) return Fail("the metadata has no \"jwks_uri\"");
  return CheckOAuthUrl("jwks_uri", jwks->get_ref<const std::string&>());
}

void Discover(const Fetch& fetch, const std::string& issuer,
              std::function<void(Expected<Discovered>)> done) {
  Expected<std::vector<std::string>> urls = MetadataUrls(issuer);
  if (!urls) return done(Fail(urls.error()));
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(*urls));
  TryMetadata(fetch, shared, 0, issuer, "",
              [&fetch, done = std::move(done)](Expected<std::string> jwks_uri) mutable {
                if (!jwks_uri) return done(Fail(jwks_uri.error()));
                std::string uri = *jwks_uri;
                FetchKeys(fetch, uri, [uri, done = std::move(done)](Expected<KeySet> keys) mutable {
                  if (!keys) return done(Fail(keys.error()));
                  done(Discovered{uri, std::move(*keys)});
                });
              });
}

void FetchKeys(const Fetch& fetch, const std::string& jwks_uri,
               std::function<void(Expected<KeySet>)> done) {
  fetch(jwks_uri, [jwks_uri, done = std::move(done)](Expected<std::string> body) {
    if (!body) return done(Fail(body.error()));
    Expected<KeySet> keys = ParseJwks(*body);
    if (!keys) return done(Fail(jwks_uri + ": " + keys.error().text));
    if (keys->keys().empty()) {
      return done(
          Fail(jwks_uri + ": no usable key (" + std::to_string(keys->skipped()) + " skipped)"));
    }
    done(std::move(keys));
  });
}

std::vector<std::string> KeyAlgorithms(const KeySet& keys) {
  std::vector<std::string> names;
  for (const PublicKey& key : keys.keys()) {
    std::string name = key.alg.empty() ? std::string(TypeName(key)) : key.alg;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

IssuerKeys::IssuerKeys(std::string issuer, Fetch fetch, Clock clock)
    : issuer_(std::move(issuer)), fetch_(std::move(fetch)), clock_(std::move(clock)) {}

void IssuerKeys::Start() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (in_flight_) return;
    in_flight_ = true;
  }
  Run(true);
}

std::shared_ptr<const KeySet> IssuerKeys::Current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_;
}

void IssuerKeys::Refetch(KeysDone done) {
  std::shared_ptr<const KeySet> held;
  bool fetch_now = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (in_flight_) {
      waiting_.push_back(std::move(done));
      return;
    }
    const auto now = clock_();
    if (last_demand_ && now - *last_demand_ < kRefetchInterval) {
      held = keys_;
    } else {
      last_demand_ = now;
      in_flight_ = true;
      fetch_now = true;
      waiting_.push_back(std::move(done));
    }
  }
  if (fetch_now) return Run(false);
  done(std::move(held));
}

void IssuerKeys::Run(bool at_start) {
  std::string uri;
  {
    std::lock_guard<std::mutex> lock(mu_);
    uri = jwks_uri_;
  }
  if (uri.empty()) {
    return Discover(fetch_, issuer_, [this, at_start](Expected<Discovered> found) {
      Finish(std::move(found), at_start);
    });
  }
  FetchKeys(fetch_, uri, [this, at_start, uri](Expected<KeySet> keys) {
    if (!keys) return Finish(Fail(keys.error()), at_start);
    Finish(Discovered{uri, std::move(*keys)}, at_start);
  });
}

void IssuerKeys::Finish(Expected<Discovered> found, bool at_start) {
  std::vector<KeysDone> waiting;
  std::shared_ptr<const KeySet> keys;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (found) {
      jwks_uri_ = found->jwks_uri;
      count = found->keys.keys().size();
      keys_ = std::make_shared<const KeySet>(std::move(found->keys));
    }
    keys = keys_;
    waiting.swap(waiting_);
    in_flight_ = false;
  }
  if (found) {
    log::Line(at_start ? "authorization server keys read" : "authorization server keys read again",
              {{"issuer", issuer_}, {"keys", std::to_string(count)}});
  } else if (at_start) {
    log::Line(
        "the authorization server could not be reached at start: tokens are answered 503 until "
        "its keys are read (tried again on demand, at most once a minute)",
        {{"issuer", issuer_}, {"reason", found.error().text}});
  } else {
    log::Line(keys ? "the authorization server's keys could not be read again: the keys held stay"
                   : "the authorization server's keys could not be read",
              {{"issuer", issuer_}, {"reason", found.error().text}});
  }
  for (KeysDone& done : waiting) done(keys);
}

void CheckToken(IssuerKeys& keys, std::string token, const Expectations& expectations,
                std::function<std::chrono::system_clock::time_point()> now,
                std::function<void(Expected<Claims>)> done) {
  if (token.size() > kMaxTokenBytes) {
    return done(Verify(token, KeySet(), expectations, now()));
  }
  std::shared_ptr<const KeySet> held = keys.Current();
  if (held) {
    Expected<Claims> first = Verify(token, *held, expectations, now());
    if (first || first.error().kind != ErrorKind::kUnknownKey) return done(std::move(first));
  }
  keys.Refetch([held, token = std::move(token), expectations, now = std::move(now),
                done = std::move(done)](std::shared_ptr<const KeySet> fetched) {
    if (!fetched) {
      return done(Fail(ErrorKind::kUnavailable, "the authorization server's keys are not known"));
    }
    Expected<Claims> again = Verify(token, *fetched, expectations, now());
    if (!again && again.error().kind == ErrorKind::kUnknownKey && fetched == held) {
      return done(Fail(ErrorKind::kUnknownKey,
                       "unknown key id (the keys were fetched again less than 60 s ago)"));
    }
    done(std::move(again));
  });
}

}  // namespace orvane::oauth
