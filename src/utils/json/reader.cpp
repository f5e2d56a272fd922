#include "utils/json/reader.h"

#include <cstring>
#include <string>
#include <utility>

#include "utils/json/utf8.h"

namespace orvane::json {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

// True when arrays and objects in |text| nest deeper than kMaxDepth. One pass
// that counts brackets outside strings. On text that is not JSON the count
// may be off, but such text fails to parse anyway.
bool NestsTooDeep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

Error ParseValid(std::string_view text, Json* out) {
  try {
    *out = Json::parse(text.begin(), text.end());
    return std::nullopt;
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string what = e.what();
    if (const auto close = what.find("] ");
        what.rfind("[json.exception", 0) == 0 && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    return "invalid JSON: " + what;
  }
}

}  // namespace

Error Parse(std::string_view text, Json* out) {
  if (NestsTooDeep(text)) {
    return "invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels";
  }
  if (utf8::IsValid(text)) return ParseValid(text, out);
  const std::string clean = utf8::Sanitize(text);
  return ParseValid(clean, out);
}

const Json* FindMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto exact = object.find(key);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFoldAscii(it.key(), key)) return &*it;
  }
  return nullptr;
}

Json* FindMember(Json& object, std::string_view key) {
  return const_cast<Json*>(FindMember(std::as_const(object), key));
}

}  // namespace orvane::json
