// The mix of lines the soak run sends and the answer it expects to each:
// tool calls that create, read, list and delete things (so that the sandbox
// never fills up), Open API errors, protocol errors, notifications and a few
// lines over the server's input line limit.

#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"
#include "soak/soak_settings.h"

namespace soak {

using orvane::Json;

// The kinds of things the lines create; each create answer names one.
enum Kind { kNone = -1, kVoice, kVideo, kPerson, kAudioTask, kKinds };

// What the answer to one line must be.
struct Expected {
  int64_t line = 0;
  Json id;             // null for a line that is not one JSON value
  int error_code = 0;  // 0: a result
  Kind creates = kNone;
  const char* what = "";
};

// One line to send and its expected answer (none for a notification).
struct Line {
  std::string text;
  std::optional<Expected> expected;
};

// What the run saw, for the summary.
struct Tally {
  int64_t results = 0;
  int64_t tool_errors = 0;
  int64_t protocol_errors = 0;
  int64_t notifications = 0;
  int64_t oversized = 0;
  int64_t created = 0;
  int64_t deleted = 0;
};

// The lines of the run and the state they depend on: the things created so
// far, filled in by the answers. Thread-safe.
class Plan {
 public:
  // The lines of a run with |settings|: its seed, length, window and
  // oversized lines.
  explicit Plan(const Settings& settings);

  // The line with index |n|. Called by the writer only.
  Line Next(int64_t n);

  // Records the outcome of a create (|id| empty when it failed).
  void Created(Kind kind, const std::string& id);

  Tally tally();

  // True when the server may be reading an oversized line while the answer to
  // |line| arrives: with |window| answers outstanding it reads at most that
  // many lines ahead. Its first 16 MiB are held until the line is known to be
  // too long, so memory is not sampled then.
  bool NearOversized(int64_t line) const;

 private:
  static std::string Request(const Json& id, const std::string& method, const char* params);
  static std::string ToolCall(int64_t n, const std::string& tool, const std::string& arguments);
  static Line Answered(std::string text, int64_t n, Json id, int error_code, const char* what,
                       Kind creates = kNone);

  Line Oversized(int64_t n);
  Line Create(int64_t n);
  // Reads a thing created before, then deletes it with the next line.
  Line ReadThenDelete(int64_t n);
  Line Listing(int64_t n);
  Line Plain(int64_t n);
  Line OpenApiError(int64_t n);
  Line ProtocolError(int64_t n);

  const Settings settings_;
  std::mutex mu_;
  std::mt19937_64 rng_;
  std::vector<int64_t> oversized_at_;
  std::deque<std::function<Line(int64_t)>> follow_ups_;
  std::array<std::deque<std::string>, kKinds> ready_;
  std::array<int, kKinds> live_{};      // created or being created, not deleted
  std::array<int64_t, kKinds> made_{};  // create requests sent
  std::deque<std::string> audio_tasks_;
  Tally tally_;
};

}  // namespace soak
