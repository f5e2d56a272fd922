#include "store/store_settings.h"

#include <optional>
#include <utility>

#include "platform/platform.h"
#include "text/hex.h"

namespace orvane::store {
namespace {

constexpr std::string_view kScheme = "redis://";
constexpr std::string_view kForm = " (expected file or redis://[:PASSWORD@]HOST:PORT[/DB])";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

using text::HexValue;

// Digits only, at most |max|; nullopt otherwise (the empty text included).
std::optional<long> Number(std::string_view text, long max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// A host name or IPv4 address: letters, digits, '-', '.' and '_'.
bool IsHostName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool IsIpv6Literal(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!(HexValue(c) >= 0 || c == ':' || c == '.')) return false;
  }
  return host.find(':') != std::string_view::npos;
}

Expected<std::string> DecodePassword(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const bool whole = i + 2 < text.size();
    const int high = whole ? HexValue(text[i + 1]) : -1;
    const int low = whole ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return Fail("TOKEN_STORE: the password holds a bad %-escape");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return Fail("TOKEN_STORE: the password holds a NUL");
  return out;
}

}  // namespace

Expected<StoreSettings> ParseStoreValue(std::string_view value) {
  StoreSettings settings;
  if (value.empty() || value == "file") return settings;
  if (value.size() > kMaxStoreValueSize) {
    return Fail("TOKEN_STORE is longer than " + std::to_string(kMaxStoreValueSize) + " bytes");
  }
  if (value.substr(0, kScheme.size()) != kScheme) {
    return Fail("TOKEN_STORE names no known store" + std::string(kForm));
  }
  std::string_view rest = value.substr(kScheme.size());
  settings.kind = StoreKind::kRedis;
  // The password may hold '@' and '/': the host starts after the last '@'.
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = rest.substr(0, at);
    if (user_info.empty() || user_info[0] != ':') {
      return Fail("TOKEN_STORE: a user name is not supported, only :PASSWORD@" +
                  std::string(kForm));
    }
    auto password = DecodePassword(user_info.substr(1));
    if (!password) return Fail(password.error());
    settings.redis.password = std::move(*password);
    rest = rest.substr(at + 1);
  }
  std::string_view host_port = rest;
  std::string_view database;
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    host_port = rest.substr(0, slash);
    database = rest.substr(slash + 1);
    auto number = Number(database, kMaxDatabase);
    if (!number) {
      return Fail("TOKEN_STORE: the database is not a number from 0 to " +
                  std::to_string(kMaxDatabase));
    }
    settings.redis.database = static_cast<int>(*number);
  }
  std::string_view host;
  std::string_view port;
  if (!host_port.empty() && host_port[0] == '[') {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos || close + 1 >= host_port.size() ||
        host_port[close + 1] != ':') {
      return Fail("TOKEN_STORE: an IPv6 host needs its brackets and a port" + std::string(kForm));
    }
    host = host_port.substr(1, close - 1);
    port = host_port.substr(close + 2);
    if (!IsIpv6Literal(host)) return Fail("TOKEN_STORE: the host is no IPv6 address");
  } else {
    const size_t colon = host_port.rfind(':');
    if (colon == std::string_view::npos) {
      return Fail("TOKEN_STORE: the port is missing" + std::string(kForm));
    }
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
    if (!IsHostName(host)) return Fail("TOKEN_STORE: the host is missing or not a host name");
  }
  auto port_number = Number(port, 65535);
  if (!port_number || *port_number == 0) {
    return Fail("TOKEN_STORE: the port of " + std::string(host) +
                " is not a number from 1 to 65535");
  }
  settings.redis.host = std::string(host);
  settings.redis.port = static_cast<uint16_t>(*port_number);
  return settings;
}

Expected<StoreSettings> StoreFromEnvironment() {
  auto settings = ParseStoreValue(platform::GetEnv("TOKEN_STORE"));
  if (!settings) return settings;
  const std::string password_file = platform::GetEnv("TOKEN_STORE_PASSWORD_FILE");
  if (password_file.empty()) return settings;
  if (settings->kind != StoreKind::kRedis) {
    return Fail("TOKEN_STORE_PASSWORD_FILE is set, but TOKEN_STORE names no Redis store");
  }
  if (!settings->redis.password.empty()) {
    return Fail("TOKEN_STORE holds a password and TOKEN_STORE_PASSWORD_FILE is set: give only one");
  }
  auto content =
      platform::ReadWholeFile(password_file, kMaxPasswordFileSize, platform::Links::kFollow);
  if (!content) {
    return Fail(content.error().kind,
                "TOKEN_STORE_PASSWORD_FILE cannot be read: " + content.error().text);
  }
  while (!content->empty() && (content->back() == '\n' || content->back() == '\r')) {
    content->pop_back();
  }
  if (content->empty()) {
    return Fail("TOKEN_STORE_PASSWORD_FILE holds no password: " + password_file + " is empty");
  }
  if (content->find('\0') != std::string::npos) {
    return Fail("TOKEN_STORE_PASSWORD_FILE holds a NUL: " + password_file);
  }
  settings->redis.password = std::move(*content);
  return settings;
}

}  // namespace orvane::store
