#include "openapi/query.h"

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

}  // namespace

std::string StrVal(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "";
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_float: {
      std::string out;
      json::WriteDoublePlain(value.get<double>(), &out);
      return out;
    }
    default:
      // Integers and number literals keep their exact text; arrays and
      // objects are compact JSON.
      return json::Write(value);
  }
}

std::string QueryString(const std::optional<Json>& params) {
  std::string out;
  if (!params || !params->is_object()) return out;
  // The object keeps its keys in byte order already.
  for (const auto& [key, value] : params->items()) {
    if (value.is_string() && value.get_ref<const std::string&>().empty()) continue;
    if (!out.empty()) out.push_back('&');
    AppendQueryEscaped(key, &out);
    out.push_back('=');
    AppendQueryEscaped(StrVal(value), &out);
  }
  return out;
}

}  // namespace orvane::openapi
