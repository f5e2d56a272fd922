// The token endpoint, the token check of every other endpoint, and what the
// account tells of itself: its user information and its fonts.

#include <algorithm>
#include <cmath>
#include <random>

#include "params.h"
#include "sandbox.h"
#include "sandbox_state.h"

namespace orvane::mock {
namespace {

// Expired tokens are remembered this long, so that their use is told apart
// from the use of a token that was never issued.
constexpr int64_t kExpiredTokenMemorySeconds = 86400;

// Each 32-bit draw gives eight hex digits, lowest four bits first, so 16 bytes take four draws and
// make 32 characters. The size test in the inner loop cuts the last draw short when bytes is not a
// multiple of four.
std::string RandomHex(size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  out.reserve(bytes * 2);
  while (out.size() < bytes * 2) {
    uint32_t word = device();
    for (int i = 0; i < 8 && out.size() < bytes * 2; ++i, word >>= 4) out += kDigits[word & 0xF];
  }
  return out;
}

}  // namespace

// All three refusals carry the same code and differ only in the message. A token is already
// refused at the exact second of its expiry.
MaybeFault Sandbox::CheckToken(const std::optional<std::string>& token, double now) const {
  if (!token || token->empty()) return Fault{kCodeBadToken, "missing access_token header"};
  const auto it = state_->tokens.find(*token);
  if (it == state_->tokens.end()) return Fault{kCodeBadToken, "invalid access_token"};
  if (now >= static_cast<double>(it->second)) {
    return Fault{kCodeBadToken, "access_token expired, request a new one"};
  }
  return std::nullopt;
}

Outcome Sandbox::IssueToken(const Json& params, double now) {
  std::string app_id;
  std::string secret;
  if (MaybeFault f = RequireString(params, "app_id", &app_id)) return Refuse(std::move(*f));
  if (MaybeFault f = RequireString(params, "secret_key", &secret)) return Refuse(std::move(*f));
  if (app_id != options_.app_id || secret != options_.app_secret) {
    return Refuse(kCodeBadCredentials, "invalid app_id or secret_key");
  }
  const int64_t issued = static_cast<int64_t>(std::floor(now));
  auto& tokens = state_->tokens;
  // A token that expired at 1000 stays until 87400 and is dropped by the first issue at 87401 or
  // later. After that CheckToken calls it invalid rather than expired.
  std::erase_if(tokens, [issued](const auto& entry) {
    return entry.second + kExpiredTokenMemorySeconds < issued;
  });
  // One entry is added per call, so removing the one with the earliest expiry keeps the table
  // within kMaxTokens without refusing the request.
  if (tokens.size() >= kMaxTokens) {
    tokens.erase(std::min_element(tokens.begin(), tokens.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
  }
  const std::string token = RandomHex(16);
  const int64_t expiry = issued + options_.token_lifetime_seconds;
  state_->tokens[token] = expiry;
  // expire_in is the absolute second of expiry, not a remaining lifetime.
  return Ok({{"access_token", token}, {"expire_in", expiry}});
}

Outcome Sandbox::UserInfo(const Json&, double) {
  return Ok({{"name", "Sandbox account"},
             {"id", options_.app_id},
             {"custom_person_nums", state_->persons.size()},
             {"custom_person_limit", options_.custom_person_limit},
             {"video_create_seconds", state_->video_seconds_used},
             {"video_create_limit", options_.video_seconds_limit}});
}

Outcome Sandbox::FontList(const Json&, double) { return Ok(state_->fonts); }

}  // namespace orvane::mock
