#pragma once
// The access-token lifecycle: the sealed cache file while its token is valid,
// else a fresh token from the Open API, sealed into the file for later calls.
// The token is kept in memory between calls; the file is read again only when
// it changed on disk or the kept token needs refreshing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "openapi/client.h"
#include "openapi/token_cache.h"
#include "platform/platform.h"
#include "result.h"

namespace orvane::openapi {

// A token as the Open API issued it.
struct AccessToken {
  std::string token;      // "access_token"
  int64_t expire_in = 0;  // "expire_in": Unix time in seconds
  std::string raw;        // the whole token reply, byte for byte
};

// The current time in Unix seconds.
using Clock = int64_t (*)();

// Seals a fresh token reply into the cache file and gives the stamp of the
// file written: token_cache::Save, unless a test puts a step between the save
// and what follows it.
using Saver = Expected<platform::FileStamp> (*)(const std::string& path, std::string_view key,
                                                std::string_view plaintext,
                                                token_cache::RandomSource random);

// Where the token comes from: the application's credentials and the folder
// of the cache file.
struct Credentials {
  std::string app_id;
  std::string app_secret;
  std::string source_dir;
  // Why there is no secret to use (a secret file that cannot be read); when
  // set, every Get fails with it and nothing is sent.
  std::string secret_error = {};
};

// What the cache file holds for these credentials, as a person would want to
// know it.
struct CacheState {
  enum class Kind {
    kAbsent,      // no cache file: a token will be fetched
    kValid,       // a token that serves until the refresh margin
    kDue,         // a token within the refresh margin or expired
    kUnusable,    // a file that will be replaced: |reason| says why
    kUnreadable,  // a file that cannot be read: every call fails; |reason|
  };
  Kind kind = Kind::kAbsent;
  int64_t expire_in = 0;  // kValid, kDue: the token's expiry, Unix seconds
  std::string reason;     // kUnusable, kUnreadable; never quotes the content
};

class TokenSource {
 public:
  // |client| must outlive the source.
  TokenSource(Credentials credentials, Client& client, Clock clock = platform::UnixSeconds,
              token_cache::RandomSource random = token_cache::SystemRandom,
              Saver save = token_cache::Save);

  // A valid token: the kept or cached one while the refresh margin still lies
  // before its expiry, else a fresh one, fetched and sealed into the cache
  // file. Servers sharing the folder refresh one at a time. A stop request
  // that arrives while another server holds the refresh lock ends the wait:
  // the call fails with "context canceled" and nothing is fetched.
  Expected<AccessToken> Get();

  // Reads the cache file, changing nothing (no fetch, no save, no lock, no
  // kept token), and says what it holds.
  CacheState Peek();

  // A cached token is refreshed this many seconds before it expires.
  static constexpr int64_t kRefreshMargin = 300;

 private:
  Expected<AccessToken> Fetch();

  Credentials credentials_;
  Client& client_;
  Clock clock_;
  token_cache::RandomSource random_;
  Saver save_;
  std::string path_;                // the cache file
  std::optional<std::string> key_;  // the sealing key, derived on first use
  // The token last read or saved, and the stamp of the file that held it
  // (for a saved token, the file this source wrote, even when another server
  // has replaced it since).
  std::optional<AccessToken> kept_;
  std::optional<platform::FileStamp> kept_stamp_;
};

}  // namespace orvane::openapi
