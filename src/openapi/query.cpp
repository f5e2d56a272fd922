#include "openapi/query.h"

#include <algorithm>
#include <string_view>

#include "json/writer.h"

namespace orvane::openapi {
namespace {

// Appends |text| percent-encoded as a query component.
void AppendQueryEscaped(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out->push_back(ch);
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
    }
  }
}

// Appends StrVal(|value|) to |out|, stopping early when |out| would grow
// past |limit| bytes (false then). Only an array or object, or a string, can
// be long; a number's plain text is at most a few hundred bytes.
bool AppendStrVal(const Json& value, size_t limit, std::string* out) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return true;
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      if (limit != std::string::npos && out->size() + text.size() > limit) return false;
      *out += text;
      return true;
    }
    case Json::value_t::boolean:
      *out += value.get<bool>() ? "true" : "false";
      return true;
    case Json::value_t::number_float:
      json::WriteDoublePlain(value.get<double>(), out);
      return true;
    default:
      // Integers and number literals keep their exact text; arrays and
      // objects are compact JSON.
      return json::WriteBounded(value, limit, out);
  }
}

}  // namespace

std::string StrVal(const Json& value) {
  std::string out;
  AppendStrVal(value, std::string::npos, &out);
  return out;
}

std::string QueryString(const std::optional<Json>& params) {
  std::string out;
  AppendQuery(params, std::string::npos, &out);
  return out;
}

bool AppendQuery(const std::optional<Json>& params, size_t limit, std::string* out) {
  if (!params || !params->is_object()) return true;
  const size_t start = out->size();
  std::string text;
  // Escaping makes a text at most three times longer: each piece is checked
  // against the limit before and after it is escaped.
  auto append_escaped = [&](std::string_view piece) {
    if (limit != std::string::npos && out->size() + piece.size() > limit) return false;
    AppendQueryEscaped(piece, out);
    return out->size() <= limit;
  };
  // The object keeps its keys in byte order already.
  for (const auto& [key, value] : params->items()) {
    if (value.is_string() && value.get_ref<const std::string&>().empty()) continue;
    if (out->size() > start) out->push_back('&');
    if (!append_escaped(key)) return false;
    out->push_back('=');
    text.clear();
    const size_t room = limit == std::string::npos ? limit : limit - std::min(limit, out->size());
    if (!AppendStrVal(value, room, &text) || !append_escaped(text)) {
      return false;
    }
  }
  return true;
}

}  // namespace orvane::openapi
