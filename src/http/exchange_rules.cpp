// The rules every exchange follows alike.
#include "http/exchange_rules.h"

#include <string>

#include "http/exchange.h"

namespace orvane::http {
namespace {

// Bytes allowed in a header name (the token characters of HTTP).
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool IsValidHeaderValue(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

Expected<std::string> SendableHeaderName(std::string_view name, std::string_view value) {
  std::string key = CanonicalHeaderKey(name);
  if (!IsValidHeaderName(key)) {
    return Fail(std::string("invalid header field name \"").append(key).append("\""));
  }
  if (!IsValidHeaderValue(value)) {
    return Fail(std::string("invalid header field value for \"").append(key).append("\""));
  }
  return key;
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (!IsValidHeaderName(name)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

std::string_view MethodName(Method method) { return method == Method::kPost ? "POST" : "GET"; }

bool IsRedirectStatus(long status) { return status >= 300 && status < 400 && status != 304; }

Method MethodAfterRedirect(long status, Method method) {
  return (status == 301 || status == 302 || status == 303) ? Method::kGet : method;
}

std::string DescribeFailure(std::string_view method, std::string_view url, std::string_view what) {
  std::string s(method);
  s += " \"";
  s += url;
  s += "\": ";
  s += what;
  return s;
}

}  // namespace orvane::http
