// The portable URL parser: splitting, normal form and the resolution of
// redirect targets, with no library beneath.
#include "http/url_parts.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "text/hex.h"
#include "text/path.h"

namespace orvane::http {
namespace {

constexpr char kBadPort[] = "Port number was not a decimal number between 0 and 65535";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

using text::HexValue;

// A byte that never stands in a URL as it is: a space, a control byte.
bool IsJunk(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f;
}

bool HasJunk(std::string_view s) {
  for (char c : s) {
    if (IsJunk(c)) return true;
  }
  return false;
}

// The length of the scheme that |url| starts with ("http" in "http:..."),
// or 0 when it starts with none.
size_t SchemeLength(std::string_view url) {
  if (url.empty() || !IsAlpha(url[0])) return 0;
  size_t i = 1;
  while (i < url.size() &&
         (IsAlpha(url[i]) || IsDigit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  return i < url.size() && url[i] == ':' ? i : 0;
}

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Removes the "." and ".." segments of an absolute path, the way relative
// references are resolved: "/a/./b/../c" becomes "/a/c".
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const size_t next = in.find('/', 1);
      const std::string_view segment = in.substr(0, next);
      out.append(segment);
      in.remove_prefix(segment.size());
    }
  }
  return out;
}

// A number of an IPv4 address as a C library reads one: "0x" hexadecimal, a
// leading "0" octal, decimal otherwise. Moves |s| past it; nullopt when no
// digit starts it or it exceeds 32 bits.
std::optional<uint64_t> ReadIpv4Number(std::string_view* s) {
  std::string_view& in = *s;
  if (in.empty() || !IsDigit(in[0])) return std::nullopt;
  int base = 10;
  size_t i = 0;
  if (in[0] == '0') {
    base = 8;
    if (in.size() > 2 && (in[1] == 'x' || in[1] == 'X') && HexValue(in[2]) >= 0) {
      base = 16;
      i = 2;
    }
  }
  uint64_t value = 0;
  for (; i < in.size(); ++i) {
    const int d = HexValue(in[i]);
    if (d < 0 || d >= base) break;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (value > 0xffffffffu) return std::nullopt;
  }
  in.remove_prefix(i);
  return value;
}

// A host name that is an IPv4 address in one of its short or numeric forms
// ("127.1", "0x7f.0.0.1", "2130706433") in dotted decimal; nullopt for any
// other name.
std::optional<std::string> NormalIpv4(std::string_view host) {
  uint64_t parts[4] = {0, 0, 0, 0};
  size_t n = 0;
  for (;;) {
    const std::optional<uint64_t> part = ReadIpv4Number(&host);
    if (!part) return std::nullopt;
    parts[n] = *part;
    if (host.empty()) break;
    if (host[0] != '.' || n == 3) return std::nullopt;
    host.remove_prefix(1);
    ++n;
  }
  // The last number fills the bytes the earlier ones leave.
  uint64_t address = 0;
  for (size_t i = 0; i < n; ++i) {
    if (parts[i] > 0xff) return std::nullopt;
    address |= parts[i] << (24 - 8 * i);
  }
  if (parts[n] >= (uint64_t{1} << (32 - 8 * n))) return std::nullopt;
  address |= parts[n];
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// Checks the inside of "[...]": hexadecimal digits, colons and dots, then an
// optional zone after "%" (written "%25" in a URL).
bool IsIpv6Literal(std::string_view inside) {
  std::string_view address = inside;
  std::string_view zone;
  if (const size_t pct = inside.find('%'); pct != std::string_view::npos) {
    address = inside.substr(0, pct);
    zone = inside.substr(pct + 1);
    if (zone.substr(0, 2) == "25") zone.remove_prefix(2);
    if (zone.empty()) return false;
    for (char c : zone) {
      if (!(IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
    }
  }
  if (address.find(':') == std::string_view::npos || address.size() > 45) return false;
  for (char c : address) {
    if (!(HexValue(c) >= 0 || c == ':' || c == '.')) return false;
  }
  return true;
}

// Checks and decodes a host name: percent escapes are undone; what remains
// must be a plain name.
Expected<std::string> HostName(std::string_view raw) {
  std::string host;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      host.push_back(raw[i]);
      continue;
    }
    const int hi = i + 2 < raw.size() ? HexValue(raw[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(raw[i + 2]) : -1;
    if (lo < 0) return Fail("Bad hostname");
    host.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (host.empty()) return Fail("No host part in the URL");
  static constexpr std::string_view kRefused = " \r\n\t/:#?!@{}[]\\$'\"^`*<>=;,+&()%";
  for (char c : host) {
    if (IsJunk(c) || kRefused.find(c) != std::string_view::npos) return Fail("Bad hostname");
  }
  if (std::optional<std::string> ipv4 = NormalIpv4(host)) return std::move(*ipv4);
  return host;
}

// Reads "[:port]" after a host: digits only, at most 65535; leading zeros go.
Expected<void> ReadPort(std::string_view text, UrlParts* parts) {
  if (text.empty()) return {};
  if (text[0] != ':') return Fail(kBadPort);
  text.remove_prefix(1);
  if (text.empty()) return {};  // "host:" names no port
  uint32_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return Fail(kBadPort);
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return Fail(kBadPort);
  }
  parts->port = std::to_string(value);
  parts->port_number = static_cast<int>(value);
  return {};
}

// Splits "path?query#fragment" into |parts|; checks no part holds junk.
Expected<void> ReadPathQueryFragment(std::string_view rest, UrlParts* parts) {
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts->has_fragment = true;
    parts->fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (HasJunk(parts->fragment)) return Fail("Bad fragment");
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    parts->has_query = true;
    parts->query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
    if (HasJunk(parts->query)) return Fail("Bad query");
  }
  if (HasJunk(rest)) return Fail("Bad path");
  return {};
}

// Percent-encodes the bytes of |ref| that cannot stand in a URL as they are.
std::string EncodeJunk(std::string_view ref) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : ref) {
    const auto u = static_cast<unsigned char>(c);
    if (IsJunk(c) || u >= 0x80) {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string UrlParts::BareHost() const {
  if (host.empty() || host[0] != '[') return host;
  std::string inside = host.substr(1, host.size() - 2);
  return inside.substr(0, inside.find('%'));
}

std::string UrlParts::Target() const { return has_query ? path + "?" + query : path; }

std::string UrlParts::Serialize() const {
  std::string out = scheme + "://";
  if (has_userinfo) out += userinfo + "@";
  out += host;
  if (!port.empty()) out += ":" + port;
  out += Target();
  if (has_fragment) out += "#" + fragment;
  return out;
}

Expected<UrlParts> ParseUrl(std::string_view url) {
  const size_t scheme_length = SchemeLength(url);
  if (scheme_length == 0) return Fail("Bad scheme");
  UrlParts parts;
  parts.scheme = LowerAscii(url.substr(0, scheme_length));
  if (parts.scheme != "http" && parts.scheme != "https") return Fail("Unsupported URL scheme");
  std::string_view rest = url.substr(scheme_length + 1);
  size_t slashes = 0;
  while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
  if (slashes < 1 || slashes > 3) return Fail("Unsupported number of slashes following scheme");
  rest.remove_prefix(slashes);

  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    parts.has_userinfo = true;
    parts.userinfo = std::string(authority.substr(0, at));
    if (HasJunk(parts.userinfo)) return Fail("Bad user");
    authority.remove_prefix(at + 1);
  }

  parts.port_number = DefaultPort(parts.scheme);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || !IsIpv6Literal(authority.substr(1, close - 1))) {
      return Fail("Bad IPv6 address");
    }
    parts.host = std::string(authority.substr(0, close + 1));
    if (auto port = ReadPort(authority.substr(close + 1), &parts); !port) {
      return Fail(port.error());
    }
  } else {
    const size_t colon = authority.find(':');
    Expected<std::string> host = HostName(authority.substr(0, colon));
    if (!host) return Fail(host.error());
    parts.host = std::move(*host);
    if (colon != std::string_view::npos) {
      if (auto port = ReadPort(authority.substr(colon), &parts); !port) return Fail(port.error());
    }
  }

  if (auto checked = ReadPathQueryFragment(rest, &parts); !checked) return Fail(checked.error());
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  parts.path = RemoveDotSegments(path);
  // GCC 12 warns (-Wrestrict, wrongly) of `path = "/"` here.
  if (parts.path.empty()) parts.path.push_back('/');
  return parts;
}

Expected<std::string> ResolveUrl(std::string_view base, std::string_view ref) {
  const std::string encoded = EncodeJunk(ref);
  if (SchemeLength(encoded) > 0) {
    Expected<UrlParts> parts = ParseUrl(encoded);
    if (!parts) return Fail(parts.error());
    return parts->Serialize();
  }
  Expected<UrlParts> parts = ParseUrl(base);
  if (!parts) return Fail(parts.error());
  if (encoded.substr(0, 2) == "//") {
    Expected<UrlParts> other = ParseUrl(parts->scheme + ":" + encoded);
    if (!other) return Fail(other.error());
    return other->Serialize();
  }
  UrlParts given;
  if (auto checked = ReadPathQueryFragment(encoded, &given); !checked) {
    return Fail(checked.error());
  }
  const std::string_view ref_path =
      std::string_view(encoded).substr(0, encoded.find_first_of("?#"));
  if (ref_path.empty()) {
    if (given.has_query) {
      parts->has_query = true;
      parts->query = std::move(given.query);
    }
  } else {
    if (ref_path[0] == '/') {
      parts->path = RemoveDotSegments(ref_path);
    } else {
      const std::string merged =
          parts->path.substr(0, parts->path.rfind('/') + 1) + std::string(ref_path);
      parts->path = RemoveDotSegments(merged);
    }
    if (parts->path.empty()) parts->path.push_back('/');
    parts->has_query = given.has_query;
    parts->query = std::move(given.query);
  }
  parts->has_fragment = given.has_fragment;
  parts->fragment = std::move(given.fragment);
  return parts->Serialize();
}

namespace {

// The scheme, host and port of |url| in lower case, the zone of an IPv6
// address left out; nullopt when |url| does not parse.
std::optional<std::string> OriginOf(std::string_view url) {
  Expected<UrlParts> parts = ParseUrl(url);
  if (!parts) return std::nullopt;
  std::string host;
  if (!parts->host.empty() && parts->host[0] == '[') {
    host.append("[").append(parts->BareHost()).append("]");
  } else {
    host = parts->host;
  }
  std::string origin = parts->scheme;
  origin.append("\n").append(LowerAscii(host)).append("\n");
  origin.append(std::to_string(parts->port_number));
  return origin;
}

}  // namespace

Expected<std::string> JoinParsedUrl(std::string_view base, std::string_view path) {
  Expected<UrlParts> parts = ParseUrl(base);
  if (!parts) return Fail("parse \"" + std::string(base) + "\": " + parts.error().text);
  std::string joined = parts->path;
  joined.push_back('/');
  joined.append(path);
  std::string cleaned = orvane::path::Clean(joined);
  if (!path.empty() && path.back() == '/' && cleaned.back() != '/') cleaned.push_back('/');
  parts->path = std::move(cleaned);
  return parts->Serialize();
}

bool SameParsedOrigin(std::string_view a, std::string_view b) {
  const std::optional<std::string> origin_a = OriginOf(a);
  return origin_a && origin_a == OriginOf(b);
}

}  // namespace orvane::http
