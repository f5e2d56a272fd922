/*
 * Takes a request through a fixed sequence: find its row in a static route table, check the token
 * if the row asks for one, read the parameters, then run the row's member function. The lock is
 * held for the token check and again for the handler, but not while a body is parsed, so a long
 * body does not hold up other requests. The first step that fails answers with a refusal and
 * nothing later runs.
 */
#include "sandbox.h"

#include <chrono>
#include <utility>

#include "params.h"
#include "sandbox_state.h"

namespace orvane::mock {

double SystemClock() {
  using std::chrono::duration;
  using std::chrono::system_clock;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The views point at the string literals of the table in Routes(), which live as long as the
// program.
struct Sandbox::Route {
  std::string_view method;
  std::string_view path;
  bool needs_token;
  Outcome (Sandbox::*handler)(const Json& params, double now);
};

const std::vector<Sandbox::Route>& Sandbox::Routes() {
  static const std::vector<Route> routes = {
      {"POST", "/open/v1/access_token", false, &Sandbox::IssueToken},
      {"GET", "/open/v1/user_info", true, &Sandbox::UserInfo},
      {"GET", "/open/v1/font_list", true, &Sandbox::FontList},
      {"POST", "/open/v1/create_audio_task", true, &Sandbox::CreateAudioTask},
      {"POST", "/open/v1/audio_task_state", true, &Sandbox::AudioTaskState},
      {"POST", "/open/v1/create_customised_audio", true, &Sandbox::CreateVoice},
      {"POST", "/open/v1/delete_customised_audio", true, &Sandbox::DeleteVoice},
      {"GET", "/open/v1/customised_audio", true, &Sandbox::GetVoice},
      {"POST", "/open/v1/list_customised_audio", true, &Sandbox::ListVoices},
      {"GET", "/open/v1/list_common_dp", true, &Sandbox::ListCommonPersons},
      {"POST", "/open/v1/create_customised_person", true, &Sandbox::CreatePerson},
      {"POST", "/open/v1/delete_customised_person", true, &Sandbox::DeletePerson},
      {"GET", "/open/v1/customised_person", true, &Sandbox::GetPerson},
      {"POST", "/open/v1/list_customised_person", true, &Sandbox::ListPersons},
      {"POST", "/open/v1/create_video", true, &Sandbox::CreateVideo},
      {"POST", "/open/v1/delete_video", true, &Sandbox::DeleteVideo},
      {"GET", "/open/v1/video", true, &Sandbox::GetVideo},
      {"POST", "/open/v1/video_list", true, &Sandbox::ListVideos},
  };
  return routes;
}

// State's constructor reads options_, so options_ must stay declared before state_ in the class.
Sandbox::Sandbox(SandboxOptions options)
    : options_(std::move(options)), state_(std::make_unique<State>(options_)) {}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
Sandbox::~Sandbox() = default;

size_t Sandbox::stored_bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_->EntityBytes() + state_->tokens.size() * kTokenEntryBytes;
}

Outcome Sandbox::Handle(const SandboxRequest& request) {
  const Route* route = nullptr;
  std::string_view allowed;
  // The loop goes on after a path match so that a wrong method can be told from an unknown path:
  // |allowed| is set by the path alone, |route| by path and method together.
  for (const Route& candidate : Routes()) {
    if (candidate.path != request.path) continue;
    allowed = candidate.method;
    if (candidate.method == request.method) route = &candidate;
  }
  if (allowed.empty()) return Refuse(kCodeNotFound, "unknown endpoint: " + request.path);
  if (route == nullptr) {
    return Refuse(kCodeMethodNotAllowed, "method " + request.method + " is not allowed on " +
                                             request.path + ", use " + std::string(allowed));
  }
  // One reading serves the token check and the handler, so both judge the request at the same
  // moment.
  const double now = options_.clock();
  if (route->needs_token) {
    // The block ends the lock before parsing. Dispatch locks mu_ again, and std::mutex cannot be
    // locked twice by one thread.
    std::lock_guard<std::mutex> lock(mu_);
    if (MaybeFault f = CheckToken(request.access_token, now)) return Refuse(std::move(*f));
  }
  Json params;
  if (route->method == "POST") {
    if (MaybeFault f = ParseBody(request.body, &params)) return Refuse(std::move(*f));
  } else {
    params = QueryParams(request.query);
  }
  return Dispatch(*route, params, now);
}

Outcome Sandbox::Dispatch(const Route& route, const Json& params, double now) {
  std::lock_guard<std::mutex> lock(mu_);
  return (this->*route.handler)(params, now);
}

}  // namespace orvane::mock
