#pragma once
// The sandbox Open API without its transport: the token endpoint and the tool
// endpoints over an in-memory account. Every request is answered with an
// Outcome that the HTTP front turns into an envelope. Work that the real
// service does in the background (audio synthesis, voice and person training,
// video synthesis) advances with the clock: each piece is queued, then runs
// with a rising progress, then is done, all within |work_seconds|.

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
#include "utils/json/json.h"

namespace orvane::mock {

// Seconds since the Unix epoch, with fractions.
using Clock = std::function<double()>;
double SystemClock();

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

 private:
  struct Route;
  struct State;

  Outcome Dispatch(const Route& route, const Json& params, double now);
  MaybeFault CheckToken(const std::optional<std::string>& token, double now) const;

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
