/*
 * Turns request input into one JSON object and reads typed values out of it. ParseBody and
 * QueryParams build the object; the Require and Optional readers look a key up, check its type and
 * range, and either fill the output or return a fault, an empty MaybeFault meaning success. Query
 * values arrive as strings, which is why the numeric readers also take decimal text. Handlers
 * chain these calls and stop at the first fault, so the order of calls decides which problem a
 * client hears about.
 */
#include "params.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "json/reader.h"
#include "json/writer.h"

namespace orvane::mock {
namespace {

// Messages use the label when there is one, so a nested member can be reported by its path rather
// than its bare key.
std::string_view LabelOf(std::string_view key, std::string_view label) {
  return label.empty() ? key : label;
}

// The member |key| of |params|, or null when it is absent or JSON null.
const Json* Member(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  if (it == params.end() || it->is_null()) return nullptr;
  // The pointer refers into |params| and is valid only while that object lives unchanged.
  return &*it;
}

const char* TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::null:
      return "null";
    // The numeric kinds (signed, unsigned and floating point) all end up here.
    default:
      return "a number";
  }
}

// The value of |v| as a double: a JSON number, or a string holding a decimal
// number in full (as a query parameter does).
bool AsNumber(const Json& v, double* out) {
  if (v.is_number()) {
    *out = v.get<double>();
    return true;
  }
  if (!v.is_string()) return false;
  const std::string& text = v.get_ref<const std::string&>();
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  // |*out| may already be written when this returns false: "12abc" stores 12 and then fails on the
  // end pointer. Callers therefore pass a local and copy it only after success.
  return ec == std::errc() && ptr == end && std::isfinite(*out);
}

// Joins the path used in messages: "person" and "id" give "person.id", while an empty prefix gives
// just "id".
std::string MemberLabel(std::string_view prefix, const char* key) {
  return prefix.empty() ? std::string(key) : std::string(prefix) + "." + key;
}

}  // namespace

Fault MissingParameter(std::string_view label) {
  return Fault{kCodeMissingParameter, "missing required parameter: " + std::string(label)};
}

Fault InvalidParameter(std::string_view label, std::string_view expectation) {
  return Fault{kCodeInvalidParameter,
               "invalid parameter: " + std::string(label) + " " + std::string(expectation)};
}

MaybeFault ParseBody(std::string_view body, Json* params) {
  // A body of nothing but JSON whitespace counts as empty; it is caught before the parser, which
  // would have no value to read.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    *params = Json::object();
    return std::nullopt;
  }
  auto parsed = json::Parse(body);
  if (!parsed) return Fault{kCodeMalformed, "malformed JSON body: " + parsed.error().text};
  Json& value = *parsed;
  if (value.is_null()) {
    *params = Json::object();
    return std::nullopt;
  }
  // Arrays, strings, numbers and booleans are valid JSON but have no members to look up, so they
  // are refused with the name of the type found.
  if (!value.is_object()) {
    return Fault{kCodeMalformed,
                 std::string("malformed JSON body: expected an object, got ") + TypeName(value)};
  }
  *params = std::move(value);
  return std::nullopt;
}

Json QueryParams(const std::multimap<std::string, std::string>& query) {
  Json params = Json::object();
  for (const auto& [key, value] : query) {
    // A multimap keeps equal keys in insertion order, so skipping known keys keeps the first: a=1
    // then a=2 leaves "1".
    if (!params.contains(key)) params[key] = value;
  }
  return params;
}

MaybeFault RequireString(const Json& params, std::string_view key, std::string* out,
                         std::string_view label) {
  const Json* v = Member(params, key);
  if (v == nullptr) return MissingParameter(LabelOf(key, label));
  if (!v->is_string()) {
    return InvalidParameter(LabelOf(key, label),
                            std::string("must be a string, not ") + TypeName(*v));
  }
  // An empty string is reported as missing, not as invalid, so it gets the same code as an absent
  // key.
  if (v->get_ref<const std::string&>().empty()) return MissingParameter(LabelOf(key, label));
  *out = v->get<std::string>();
  return std::nullopt;
}

// Unlike RequireString, this accepts an empty string and stores it.
MaybeFault OptionalString(const Json& params, std::string_view key, std::string* out,
                          std::string_view label) {
  const Json* v = Member(params, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    return InvalidParameter(LabelOf(key, label),
                            std::string("must be a string, not ") + TypeName(*v));
  }
  *out = v->get<std::string>();
  return std::nullopt;
}

// Hands out a pointer instead of a copy, so |params| must outlive the use of |*out|.
MaybeFault RequireObject(const Json& params, std::string_view key, const Json** out,
                         std::string_view label) {
  const Json* v = Member(params, key);
  if (v == nullptr) return MissingParameter(LabelOf(key, label));
  if (!v->is_object()) {
    return InvalidParameter(LabelOf(key, label),
                            std::string("must be an object, not ") + TypeName(*v));
  }
  *out = v;
  return std::nullopt;
}

MaybeFault OptionalNumber(const Json& params, std::string_view key, double min, double max,
                          double* out, std::string_view label) {
  const Json* v = Member(params, key);
  if (v == nullptr) return std::nullopt;
  double value = 0;
  // Both bounds are inclusive, and text that is no number gets the same message as a value out of
  // range.
  if (!AsNumber(*v, &value) || value < min || value > max) {
    return InvalidParameter(LabelOf(key, label), "must be a number from " + json::Write(min) +
                                                     " to " + json::Write(max));
  }
  *out = value;
  return std::nullopt;
}

MaybeFault OptionalInteger(const Json& params, std::string_view key, int64_t min, int64_t max,
                           int64_t* out, std::string_view label) {
  const Json* v = Member(params, key);
  if (v == nullptr) return std::nullopt;
  double value = 0;
  // The value travels as a double, so "3", 3 and 3.0 all pass while 3.5 differs from its floor and
  // is refused. Whole numbers are exact in a double up to 2^53.
  if (!AsNumber(*v, &value) || value != std::floor(value) || value < static_cast<double>(min) ||
      value > static_cast<double>(max)) {
    return InvalidParameter(
        LabelOf(key, label),
        "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  *out = static_cast<int64_t>(value);
  return std::nullopt;
}

// Takes only a JSON boolean. Query values are strings, so "true" from a query is refused here.
MaybeFault OptionalBool(const Json& params, std::string_view key, bool* out,
                        std::string_view label) {
  const Json* v = Member(params, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) {
    return InvalidParameter(LabelOf(key, label),
                            std::string("must be a boolean, not ") + TypeName(*v));
  }
  *out = v->get<bool>();
  return std::nullopt;
}

MaybeFault OptionalEnum(const Json& params, std::string_view key,
                        std::initializer_list<std::string_view> allowed, std::string* out,
                        std::string_view label) {
  std::string value;
  const Json* v = Member(params, key);
  // Absence must be settled first: OptionalString would leave |value| empty without a fault, and
  // the empty text would then be compared with the choices and refused.
  if (v == nullptr) return std::nullopt;
  if (MaybeFault f = OptionalString(params, key, &value, label)) return f;
  std::string choices;
  for (std::string_view choice : allowed) {
    if (value == choice) {
      *out = std::move(value);
      return std::nullopt;
    }
    // The list for the message grows as the comparison goes on, so it is complete exactly when no
    // choice matched: "both, figure".
    if (!choices.empty()) choices += ", ";
    choices += choice;
  }
  return InvalidParameter(LabelOf(key, label), "must be one of: " + choices);
}

MaybeFault RequireStringList(const Json& params, std::string_view key,
                             std::vector<std::string>* out, std::string_view label) {
  const Json* v = Member(params, key);
  if (v == nullptr) return MissingParameter(LabelOf(key, label));
  const auto bad = [&] {
    return InvalidParameter(LabelOf(key, label), "must be a non-empty array of non-empty strings");
  };
  if (!v->is_array() || v->empty()) return bad();
  // Items gather in a local list, so a bad one halfway leaves |*out| as it was.
  std::vector<std::string> items;
  for (const Json& item : *v) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) return bad();
    items.push_back(item.get<std::string>());
  }
  *out = std::move(items);
  return std::nullopt;
}

MaybeFault RequireUrl(const Json& params, std::string_view key, std::string* out,
                      std::string_view label) {
  std::string url;
  if (MaybeFault f = RequireString(params, key, &url, label)) return f;
  // Only the scheme is checked, and it must be in lower case; RequireString has already dealt with
  // an absent or empty value.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    return InvalidParameter(LabelOf(key, label), "must be an http:// or https:// URL");
  }
  *out = std::move(url);
  return std::nullopt;
}

// Clears |*out| first, so a caller can test the pointer for null after success. An object that is
// present but of the wrong type is still a fault.
MaybeFault OptionalObject(const Json& params, std::string_view key, const Json** out,
                          std::string_view label) {
  *out = nullptr;
  const auto it = params.find(key);
  if (it == params.end() || it->is_null()) return std::nullopt;
  return RequireObject(params, key, out, label);
}

// Runs the number rules before the type rules and returns the first fault. The values read are
// thrown away; only their validity matters, and members that no rule names are ignored.
MaybeFault CheckMembers(const Json& object, std::string_view prefix,
                        std::initializer_list<NumberRule> numbers,
                        std::initializer_list<TypeRule> others) {
  for (const NumberRule& rule : numbers) {
    double ignored = 0;
    const std::string label = MemberLabel(prefix, rule.key);
    if (MaybeFault f = OptionalNumber(object, rule.key, rule.min, rule.max, &ignored, label)) {
      return f;
    }
  }
  for (const TypeRule& rule : others) {
    const std::string label = MemberLabel(prefix, rule.key);
    std::string text;
    bool flag = false;
    MaybeFault f = rule.type == TypeRule::kString ? OptionalString(object, rule.key, &text, label)
                                                  : OptionalBool(object, rule.key, &flag, label);
    if (f) return f;
  }
  return std::nullopt;
}

// Counts bytes, not characters: a letter that takes two bytes in UTF-8 counts twice. A value of
// exactly |max| bytes passes.
MaybeFault AtMostBytes(const std::string& value, size_t max, std::string_view label) {
  if (value.size() <= max) return std::nullopt;
  return InvalidParameter(label, "must be at most " + std::to_string(max) + " bytes long");
}

}  // namespace orvane::mock
