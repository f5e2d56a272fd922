/*
 * Turns environment variables and command-line arguments into a filled MockOptions. ParseOptions
 * applies the environment first and the arguments second, through one shared set of small readers,
 * so a later value simply overwrites an earlier one. Each reader checks the whole text, writes its
 * output only on success, and otherwise returns a failure naming the variable or flag the text
 * came from. The first failure ends the parsing. The address prefix of files is derived last, from
 * the host and port that result.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

namespace orvane::mock {
namespace {

Expected<void> ReadPort(std::string_view text, std::string_view origin, int* out) {
  int port = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character it cannot use, so the end pointer is compared as well:
  // "80a" yields 80 but is refused.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || port < 0 ||
      port > 65535) {
    return Fail(std::string(origin) + ": not a port number (0-65535): " + std::string(text));
  }
  *out = port;
  return {};
}

Expected<void> ReadSeconds(std::string_view text, std::string_view origin, double* out) {
  double seconds = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars also reads "inf" and "nan". Both range comparisons are false for a NaN, so only the
  // isfinite test keeps it out.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() ||
      !std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
    return Fail(std::string(origin) + ": not a number of seconds (0-86400): " + std::string(text));
  }
  *out = seconds;
  return {};
}

Expected<void> ReadCount(std::string_view text, std::string_view origin, unsigned* out) {
  unsigned count = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  // An unsigned from_chars takes no minus sign, so only the upper bound needs a test.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || count > 1000000) {
    return Fail(std::string(origin) + ": not a count (0-1000000): " + std::string(text));
  }
  *out = count;
  return {};
}

Expected<void> ReadSwitch(std::string_view text, std::string_view origin, bool* out) {
  // Matching is exact and in lower case: "TRUE" is refused. Empty text means off, whereas the
  // other readers refuse it.
  if (text == "1" || text == "true" || text == "yes") {
    *out = true;
  } else if (text.empty() || text == "0" || text == "false" || text == "no") {
    *out = false;
  } else {
    return Fail(std::string(origin) + ": expected 1/0, true/false or yes/no: " + std::string(text));
  }
  return {};
}

Expected<void> NotEmpty(std::string_view text, std::string_view origin, std::string* out) {
  if (text.empty()) return Fail(std::string(origin) + ": must not be empty");
  *out = std::string(text);
  return {};
}

std::string FileBase(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/files/";
}

}  // namespace

Expected<void> ParseOptions(const std::vector<std::string>& args, const EnvLookup& env,
                            MockOptions* out) {
  struct EnvRule {
    const char* name;
    std::function<Expected<void>(std::string_view, std::string_view)> apply;
  };
  const EnvRule env_rules[] = {
      {"ORVANE_MOCK_PORT", [&](auto v, auto o) { return ReadPort(v, o, &out->port); }},
      {"ORVANE_MOCK_APP_ID", [&](auto v, auto o) { return NotEmpty(v, o, &out->sandbox.app_id); }},
      {"ORVANE_MOCK_APP_SECRET",
       [&](auto v, auto o) { return NotEmpty(v, o, &out->sandbox.app_secret); }},
      {"ORVANE_MOCK_WORK_SECONDS",
       [&](auto v, auto o) { return ReadSeconds(v, o, &out->sandbox.work_seconds); }},
      {"ORVANE_MOCK_BROTLI",
       [&](auto v, auto o) { return ReadSwitch(v, o, &out->front.always_brotli); }},
  };
  for (const EnvRule& rule : env_rules) {
    const char* value = env(rule.name);
    // An unset variable keeps the default; one that is set but empty still goes to its reader.
    if (value == nullptr) continue;
    if (auto applied = rule.apply(value, rule.name); !applied) return applied;
  }

  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> inline_value;
    // Splits "--flag=value" at the first "=", so a value may itself contain one:
    // "--app-secret=a=b" gives "a=b".
    if (const size_t eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = flag.substr(eq + 1);
      flag.resize(eq);
    }
    // Fetches the value of the current flag: the inline one if present, else the next argument,
    // which advances i so that the loop does not read it again as a flag.
    const auto value = [&](std::string* v) -> Expected<void> {
      if (inline_value) {
        *v = *inline_value;
      } else if (i + 1 < args.size()) {
        *v = args[++i];
      } else {
        return Fail(flag + ": missing value");
      }
      return {};
    };
    std::string v;
    Expected<void> step;
    if (flag == "--help" || flag == "-h") {
      // Parsing goes on after this flag, so a bad argument further along still makes the whole
      // call fail.
      out->help = true;
    } else if (flag == "--brotli") {
      out->front.always_brotli = true;
    } else if (flag == "--brotli-every") {
      // The assignment is also the test: when the value is missing, the reader is skipped and the
      // failure stays in step for the check after the chain.
      if ((step = value(&v))) step = ReadCount(v, flag, &out->front.brotli_every);
    } else if (flag == "--quiet") {
      out->front.log_requests = false;
    } else if (flag == "--port") {
      if ((step = value(&v))) step = ReadPort(v, flag, &out->port);
    } else if (flag == "--host") {
      if ((step = value(&v))) step = NotEmpty(v, flag, &out->host);
    } else if (flag == "--app-id") {
      if ((step = value(&v))) step = NotEmpty(v, flag, &out->sandbox.app_id);
    } else if (flag == "--app-secret") {
      if ((step = value(&v))) step = NotEmpty(v, flag, &out->sandbox.app_secret);
    } else if (flag == "--work-seconds") {
      if ((step = value(&v))) step = ReadSeconds(v, flag, &out->sandbox.work_seconds);
    } else {
      step = Fail("unknown argument: " + args[i]);
    }
    if (!step) return step;
  }
  // Has to follow both sources, since either can change the host or the port.
  out->sandbox.file_base = FileBase(out->host, out->port);
  return {};
}

// The defaults for port and host are spelled out by hand here and must be kept in step with the
// initializers in MockOptions.
std::string Usage() {
  return "usage: orvane-mock-openapi [options]\n"
         "A local sandbox of the Orvane Open API, for demos and tests.\n"
         "  --port N          port to listen on, 0 for any free one (default 8012)"
         " [ORVANE_MOCK_PORT]\n"
         "  --host ADDR       address to bind (default 127.0.0.1)\n"
         "  --app-id ID       accepted application id (default sandbox-app) [ORVANE_MOCK_APP_ID]\n"
         "  --app-secret S    accepted secret (default sandbox-secret) [ORVANE_MOCK_APP_SECRET]\n"
         "  --work-seconds S  time a task takes to finish (default 5) [ORVANE_MOCK_WORK_SECONDS]\n"
         "  --brotli          Brotli-encode every reply [ORVANE_MOCK_BROTLI=1]\n"
         "  --brotli-every N  Brotli-encode the 1st, (N+1)-th, ... reply; 0: off (default)\n"
         "  --quiet           do not log each request\n"
         "  --help            show this text\n";
}

// Compares the text as given, without resolving names; main prints a warning for a host that does
// not match.
bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace orvane::mock
