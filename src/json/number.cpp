/*
 * Number literals are stored as binary values tagged with a subtype, and LiteralText alone
 * recognises the tag, so IsNumber and FindUnreadableNumber ignore other binary values. The text
 * tests look only at characters or at strtod's result and expect a valid JSON number.
 */
#include "json/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvane::json {

Json NumberLiteral(std::string_view text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                      kNumberLiteralSubtype);
}

std::optional<std::string_view> LiteralText(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kNumberLiteralSubtype) return std::nullopt;
  // The view points into the bytes of |value|, so it must not outlive or survive a change to it.
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool IsNumber(const Json& value) { return value.is_number() || LiteralText(value).has_value(); }

bool IsIntegerLiteral(std::string_view text) {
  return text.find_first_of(".eE") == std::string_view::npos;
}

bool BeyondDoubleRange(std::string_view text) {
  // strtod needs a terminated string; the literal's digits decide, however many.
  const std::string copy(text);
  return std::isinf(std::strtod(copy.c_str(), nullptr));
}

const Json* FindUnreadableNumber(const Json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    // The last item pushed is examined first: for [1e400, 2e400] the result points at 2e400.
    const Json* v = pending.back();
    pending.pop_back();
    if (v->is_array() || v->is_object()) {
      for (const auto& item : *v) pending.push_back(&item);
    } else if (const auto text = LiteralText(*v);
               text && !IsIntegerLiteral(*text) && BeyondDoubleRange(*text)) {
      return v;
    }
  }
  return nullptr;
}

bool ReadIntegerLiteral(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
  if (text.empty() || !IsIntegerLiteral(text)) return false;
  int64_t n = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits beyond int64_t set ec, and trailing characters leave ptr short of the end; either way
  // |out| stays untouched.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < lo || n > hi) return false;
  *out = n;
  return true;
}

}  // namespace orvane::json
