#include "app/check.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "catalogue/registry.h"
#include "platform/platform.h"
#include "remote/http_front.h"
#include "text/printable.h"

namespace orvane::app {
namespace {

// The report: each line goes out as soon as its check is done, so a slow
// network shows where it waits. What a line found holds texts from outside
// (the Open API's msg, the HTTP client's error, paths, settings): it is
// printed with its control characters escaped, so that each check stays one
// line and nothing it quotes can move the cursor or forge another line.
class Report {
 public:
  void Ok(std::string_view what, std::string_view found) { Line("ok   ", what, found); }
  void Warn(std::string_view what, std::string_view found) { Line("warn ", what, found); }
  void Fail(std::string_view what, std::string_view found, std::string_view fix) {
    // Set here and nowhere reset, so one failure decides the result whatever is reported after it.
    failed_ = true;
    Line("fail ", what, std::string(found) + ": " + std::string(fix));
  }
  bool failed() const { return failed_; }

 private:
  void Line(std::string_view word, std::string_view what, std::string_view found) {
    std::string line(word);
    line.append(what).append(": ").append(text::Printable(found)).push_back('\n');
    (void)platform::WriteStdout(line);
  }

  bool failed_ = false;
};

// "2026-12-16 18:00:00" in local time.
std::string LocalDateTime(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  // The question mark remains when localtime cannot convert the time and returns null.
  char text[32] = "?";
  if (const std::tm* local = std::localtime(&t)) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  }
  return text;
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

// The settings: the Open API that ENV selects and where the credentials come
// from. True when there are credentials to try.
bool CheckSettings(const settings::Settings& s, Report& report) {
  // Anything but "test" and "local", an unset ENV included, is described as production.
  const std::string which = s.env == "test"    ? "the test Open API at "
                            : s.env == "local" ? "the Open API at "
                                               : "the production Open API at ";
  report.Ok("settings", (s.env.empty() ? std::string("ENV is unset") : "ENV is " + Quoted(s.env)) +
                            ": " + which + s.base_url);
  // A missing APP_ID is noted here instead of returning at once, so that a missing secret is
  // reported in the same run.
  bool usable = true;
  if (s.app_id.empty()) {
    report.Fail("settings", "APP_ID is not set",
                "set APP_ID, and APP_SECRET or APP_SECRET_FILE, in the server's environment (the "
                "\"env\" of the client's server entry)");
    usable = false;
  }
  // Each case that finds no usable secret returns false by itself; the others return |usable|,
  // which is false only for a missing APP_ID. Every false result has thus been reported as a
  // failure before.
  switch (s.secret_source) {
    case settings::SecretSource::kNone:
      report.Fail("settings", "neither APP_SECRET nor APP_SECRET_FILE is set",
                  "set APP_SECRET to the application's secret, or APP_SECRET_FILE to a file that "
                  "holds it");
      return false;
    case settings::SecretSource::kVariable:
      // The line states that APP_ID is set, so it is left out when the failure above has said the
      // opposite.
      if (!s.app_id.empty())
        report.Ok("settings", "APP_ID is set; the secret comes from APP_SECRET");
      if (!s.secret_file.empty()) {
        report.Warn("settings",
                    "APP_SECRET and APP_SECRET_FILE are both set: APP_SECRET is used, "
                    "APP_SECRET_FILE is ignored");
      }
      return usable;
    case settings::SecretSource::kFile:
      // The error is looked at before the success line, which would otherwise announce a secret
      // that could not be read.
      if (!s.secret_error.empty()) {
        report.Fail("settings", s.secret_error,
                    "make APP_SECRET_FILE name a readable file of at most 64 KiB that holds the "
                    "secret");
        return false;
      }
      if (!s.app_id.empty()) {
        report.Ok("settings",
                  "APP_ID is set; the secret comes from APP_SECRET_FILE (" + s.secret_file + ")");
      }
      return usable;
  }
  return usable;
}

// SOURCE_DIR: a folder this user can write, private to this user. False when
// the token cache cannot be saved there.
bool CheckSourceDir(const settings::Settings& s, Report& report) {
  const platform::FolderInfo folder = platform::InspectFolder(s.source_dir);
  const std::string& shown = !folder.absolute.empty() ? folder.absolute : folder.path;
  const std::string named = s.source_dir.empty() ? shown + " (unset: the working folder)" : shown;
  constexpr std::string_view kElsewhere = "or set SOURCE_DIR to a folder this user can write";
  if (!folder.exists) {
    report.Fail("SOURCE_DIR", named + " does not exist (" + folder.error + ")",
                "create it, " + std::string(kElsewhere));
    return false;
  }
  if (!folder.is_folder) {
    report.Fail("SOURCE_DIR", named + " is not a folder",
                "set SOURCE_DIR to a folder this user can write");
    return false;
  }
  if (auto written = platform::ProbeWrite(shown); !written) {
    report.Fail("SOURCE_DIR", named + " cannot hold the token cache: " + written.error().text,
                "give this user write access to it, " + std::string(kElsewhere));
    return false;
  }
  report.Ok("SOURCE_DIR", named + " is a folder this user can write");
  if (folder.writable_by_others) {
    report.Warn("SOURCE_DIR", shown +
                                  " can be written by other users, who could replace the token "
                                  "cache: make it private (chmod 700)");
  }
  if (folder.owned_by_other_user) {
    report.Warn("SOURCE_DIR",
                shown +
                    " belongs to another user, who could replace the token cache: use a "
                    "folder of your own");
  }
  return true;
}

// The token cache, read without changing it.
void CheckTokenCache(openapi::TokenSource& tokens, Report& report) {
  const openapi::CacheState cache = tokens.Peek();
  using Kind = openapi::CacheState::Kind;
  switch (cache.kind) {
    case Kind::kAbsent:
      report.Ok("token cache", "absent: a token will be fetched");
      return;
    case Kind::kValid:
      report.Ok("token cache", "valid for these credentials until " +
                                   LocalDateTime(cache.expire_in) + " (local time)");
      return;
    case Kind::kDue:
      report.Ok("token cache", "due for refresh (it expires " + LocalDateTime(cache.expire_in) +
                                   ", local time): a new token will be fetched");
      return;
    case Kind::kUnusable:
      report.Warn("token cache", "unusable, " + cache.reason + ": it will be replaced");
      return;
    case Kind::kUnreadable:
      report.Fail("token cache", "cannot be read: " + cache.reason,
                  "remove the file, or let this user read it");
      return;
    case Kind::kStoreDown:  // the file store is never down
      report.Fail("token cache", cache.reason, "mend what the error names");
      return;
  }
}

// A shared token store: where it is, whether it answers, and the token it
// holds (read without a change), never the token itself.
void CheckSharedStore(const store::StoreInfo& store, openapi::TokenSource& tokens, Report& report) {
  const openapi::CacheState cache = tokens.Peek();
  const std::string& where = store.where;
  using Kind = openapi::CacheState::Kind;
  switch (cache.kind) {
    case Kind::kAbsent:
      report.Ok("token store", where + ": reachable, no token stored: one will be fetched");
      return;
    case Kind::kValid:
      report.Ok("token store", where + ": reachable, a token valid for these credentials until " +
                                   LocalDateTime(cache.expire_in) + " (local time)");
      return;
    case Kind::kDue:
      report.Ok("token store", where + ": reachable, a token due for refresh (it expires " +
                                   LocalDateTime(cache.expire_in) +
                                   ", local time): a new one will be fetched");
      return;
    case Kind::kUnusable:
      report.Warn("token store", where + ": reachable, the stored token is unusable, " +
                                     cache.reason + ": it will be replaced");
      return;
    case Kind::kStoreDown:
      report.Warn("token store", where + ": unreachable (" + cache.reason +
                                     "): calls go on, each server fetching its tokens "
                                     "without the lock");
      return;
    case Kind::kUnreadable:
      report.Fail("token store", where + ": " + cache.reason,
                  "check TOKEN_STORE's password and database");
      return;
  }
}

// What a failed Open API step found, and how to mend it: the Open API's own
// refusal, the way there (the exchange's failures read `METHOD "URL": ...`),
// or what the error itself says.
std::string Diagnosis(const openapi::Client& client, const std::string& error, std::string* fix) {
  // A recorded refusal goes first: it means that the Open API was reached and answered, so advice
  // about the network would mislead.
  if (const auto& refusal = client.last_refusal()) {
    *fix = "check APP_ID and the secret, and that ENV selects the Open API they belong to";
    return "refused by the Open API (code " + std::to_string(refusal->code) + ", msg " +
           Quoted(refusal->msg) + ")";
  }
  // rfind with position 0 can match only at the very start, which makes it a prefix test. An error
  // without such a prefix did not come from an exchange and speaks for itself.
  if (error.rfind("GET \"", 0) != 0 && error.rfind("POST \"", 0) != 0) {
    *fix = "mend what the error names";
    return error;
  }
  *fix = "check the network and that the Open API's address is reachable from here";
  // These variables can redirect a connection or change which certificates are accepted. Only the
  // names of those that are set are added to the advice, not their values.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    if (!platform::GetEnv(name).empty()) *fix += std::string("; ") + name + " is set";
  }
  return error;
}

// The Open API, by the road a tool call takes: the token, then one read-only
// call.
void CheckOpenApi(openapi::Client& client, openapi::TokenSource& tokens, Report& report) {
  using Clock = std::chrono::steady_clock;
  // Milliseconds with one decimal: "12.3 ms".
  auto ms = [](Clock::duration d) {
    // Whole tenths of a millisecond, cut and not rounded: 12345 microseconds become 123 tenths and
    // print as "12.3 ms".
    const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
  };
  // Has to be asked before Get(), which may fetch and save a new token; afterwards the cache would
  // look valid in either case.
  const bool cached = tokens.Peek().kind == openapi::CacheState::Kind::kValid;
  Clock::time_point start = Clock::now();
  Expected<openapi::AccessToken> token = tokens.Get();
  if (!token) {
    std::string fix;
    const std::string found = Diagnosis(client, token.error().text, &fix);
    report.Fail("Open API token", found, fix);
    return;
  }
  report.Ok("Open API token",
            cached ? "the cached token is used"
                   : "a new token was obtained and saved in " + ms(Clock::now() - start));

  // The endpoint is looked up under the tool's name, so the check calls the address that the
  // registry holds for that tool.
  const catalogue::ToolRow* row = catalogue::FindTool("get_user_info");
  start = Clock::now();
  Expected<std::string> reply = client.Call(row->endpoint, std::nullopt, token->token);
  // Measured before the reply is examined, so that a failed call also tells how long it took,
  // which helps to tell a timeout from an immediate refusal.
  const std::string took = ms(Clock::now() - start);
  if (!reply) {
    std::string fix;
    const std::string found = Diagnosis(client, reply.error().text, &fix);
    report.Fail("Open API call", "get_user_info: " + found + " (after " + took + ")", fix);
    return;
  }
  report.Ok("Open API call", "get_user_info answered in " + took);
}

}  // namespace

int RunCheck(const settings::Settings& settings, const store::StoreInfo& store,
             openapi::Client& client, openapi::TokenSource& tokens, std::string_view http_address) {
  Report report;
  const bool credentials = CheckSettings(settings, report);
  if (!http_address.empty()) {
    const Expected<std::string> http =
        remote::DescribeHttpSettings(http_address, remote::FrontSettingsFromEnvironment());
    if (http) {
      report.Ok("HTTP settings", *http);
    } else {
      report.Fail("HTTP settings", http.error().text,
                  "fix the --http address or the MCP_* settings (see --help)");
    }
  }
  if (!store.error.empty()) {
    report.Fail("token store", store.error, "mend TOKEN_STORE or TOKEN_STORE_PASSWORD_FILE");
    report.Warn("Open API", "skipped: the token store cannot be used, nothing was sent");
    return 1;
  }
  // SOURCE_DIR matters only to the file store.
  const bool folder = store.shared || CheckSourceDir(settings, report);
  if (!store.shared) report.Ok("token store", "file: the sealed cache file in SOURCE_DIR");
  if (!credentials) {
    report.Warn(store.shared ? "token store" : "token cache",
                store.where + (store.shared ? ": " : "") +
                    "skipped: no usable credentials to open it with");
    report.Warn("Open API", "skipped: no usable credentials, nothing was sent");
  } else {
    if (store.shared) {
      CheckSharedStore(store, tokens, report);
    } else {
      CheckTokenCache(tokens, report);
    }
    // A token fetched now could not be saved, and may revoke the one that
    // other servers of this application use.
    if (folder) {
      CheckOpenApi(client, tokens, report);
    } else {
      report.Warn("Open API", "skipped: a fetched token could not be saved, nothing was sent");
    }
  }
  return report.failed() ? 1 : 0;
}

}  // namespace orvane::app
