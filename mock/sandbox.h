#pragma once
// The sandbox Open API without its transport: the token endpoint and the tool
// endpoints over an in-memory account. Every request is answered with an
// Outcome that the HTTP front turns into an envelope. Work that the real
// service does in the background (audio synthesis, voice and person training,
// video synthesis) advances with the clock: each piece is queued, then runs
// with a rising progress, then is done, all within |work_seconds|.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "envelope.h"
#include "json/json.h"

namespace orvane::mock {

// Seconds since the Unix epoch, with fractions.
using Clock = std::function<double()>;
double SystemClock();

// Bounds of what the sandbox keeps and of what it answers.
//
// Everything kept (entities and tokens) is counted in bytes as it would be
// serialised, and a creation that would take the total past
// SandboxOptions::max_stored_bytes is refused with kCodeStorageFull.
//
// No reply can come near kServerReplyLimitBytes, the largest reply body the
// server takes. The free texts of the replies are bounded, and the JSON writer
// turns one byte into at most 6 (\u00XX):
//  - a list page holds at most kMaxPageSize entries whose only free texts are a
//    name and a model type of at most kMaxNameBytes each: under 5 MiB;
//  - a finished audio task repeats its text (at most kMaxTextBytes) and gives
//    each sentence, one byte at the least, a slice and a subtitle of a few
//    hundred bytes: about 7 MiB;
//  - a refusal quotes at most one request body (the HTTP front takes 1 MiB):
//    under 7 MiB;
//  - the fixed lists (fonts, public persons) are a few KiB.
inline constexpr size_t kDefaultMaxStoredBytes = size_t{256} << 20;
inline constexpr size_t kServerReplyLimitBytes = size_t{32} << 20;
inline constexpr size_t kMaxNameBytes = 4096;   // names and model types
inline constexpr size_t kMaxTextBytes = 32768;  // the text of an audio task
inline constexpr int64_t kMaxPageSize = 100;
// Tokens kept at most (the oldest is dropped for a new one), and the room one
// takes serialised ({"access_token":...,"expire_in":...}, an upper bound). The
// room of kMaxTokens tokens (under 1 MiB) is set aside from the bound for them.
inline constexpr size_t kMaxTokens = 10000;
inline constexpr size_t kTokenEntryBytes = 96;

// The "status" of every piece of background work.
enum WorkStatus : int {
  kStatusQueued = 1,
  kStatusRunning = 2,
  kStatusDone = 3,
};

struct SandboxOptions {
  std::string app_id = "sandbox-app";
  std::string app_secret = "sandbox-secret";
  // Time from the creation of a piece of work to its completion.
  double work_seconds = 5;
  // Validity of an issued access token.
  int64_t token_lifetime_seconds = 7200;
  // Prefix of the addresses of produced files (audio, videos, pictures).
  std::string file_base = "http://127.0.0.1:8012/files/";
  // Limits of the account, as the user information reports them.
  int custom_person_limit = 10;
  int video_seconds_limit = 36000;
  // Bound of the bytes kept (see kDefaultMaxStoredBytes).
  size_t max_stored_bytes = kDefaultMaxStoredBytes;
  Clock clock = SystemClock;
};

// One request as the transport received it.
struct SandboxRequest {
  std::string method;                             // "GET", "POST", ...
  std::string path;                               // without the query
  std::optional<std::string> access_token;        // the "access_token" header, when sent
  std::string body;                               // POST body as received
  std::multimap<std::string, std::string> query;  // decoded query parameters
};

class Sandbox {
 public:
  explicit Sandbox(SandboxOptions options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Answers one request: unknown paths and wrong methods are refused, every
  // endpoint but the token endpoint needs a valid token, then the endpoint's
  // parameters are read and the account is read or changed. Thread-safe.
  Outcome Handle(const SandboxRequest& request);

  const SandboxOptions& options() const { return options_; }

  // Bytes kept now: the entities as serialised plus kTokenEntryBytes per
  // token. Never more than options().max_stored_bytes, or than the room set
  // aside for tokens if that is larger. Thread-safe.
  size_t stored_bytes() const;

 private:
  struct Route;
  struct State;  // defined in sandbox_state.h

  Outcome Dispatch(const Route& route, const Json& params, double now);
  MaybeFault CheckToken(const std::optional<std::string>& token, double now) const;

  // The handlers, run under |mu_|, one file per group of endpoints:
  // account_endpoints.cpp, audio_endpoints.cpp, voice_endpoints.cpp,
  // person_endpoints.cpp and video_endpoints.cpp.
  Outcome IssueToken(const Json& params, double now);
  Outcome UserInfo(const Json& params, double now);
  Outcome FontList(const Json& params, double now);
  Outcome CreateAudioTask(const Json& params, double now);
  Outcome AudioTaskState(const Json& params, double now);
  Outcome CreateVoice(const Json& params, double now);
  Outcome DeleteVoice(const Json& params, double now);
  Outcome GetVoice(const Json& params, double now);
  Outcome ListVoices(const Json& params, double now);
  Outcome ListCommonPersons(const Json& params, double now);
  Outcome CreatePerson(const Json& params, double now);
  Outcome DeletePerson(const Json& params, double now);
  Outcome GetPerson(const Json& params, double now);
  Outcome ListPersons(const Json& params, double now);
  Outcome CreateVideo(const Json& params, double now);
  Outcome DeleteVideo(const Json& params, double now);
  Outcome GetVideo(const Json& params, double now);
  Outcome ListVideos(const Json& params, double now);

  static const std::vector<Route>& Routes();

  const SandboxOptions options_;
  mutable std::mutex mu_;
  std::unique_ptr<State> state_;  // guarded by mu_
};

}  // namespace orvane::mock
