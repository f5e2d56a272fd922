#include "json/shape.h"

#include <cstdint>
#include <limits>

#include "json/number.h"
#include "json/reader.h"
#include "json/writer.h"

namespace orvane::json {

const Shape kAnyShape{Kind::kAny, "any", nullptr, {}};
const Shape kValueShape{Kind::kValue, "any", nullptr, {}};
const Shape kStringShape{Kind::kString, "string", nullptr, {}};
const Shape kInt32Shape{Kind::kInt32, "int32", nullptr, {}};
const Shape kInt64Shape{Kind::kInt64, "int64", nullptr, {}};
const Shape kDoubleShape{Kind::kDouble, "float64", nullptr, {}};
const Shape kBoolShape{Kind::kBool, "bool", nullptr, {}};
const Shape kObjectShape{Kind::kObject, "map[string]any", nullptr, {}};
const Shape kStringListShape{Kind::kList, "[]string", &kStringShape, {}};

Shape Record(const char* name, std::initializer_list<Field> fields) {
  return Shape{Kind::kRecord, name, nullptr, std::vector<Field>(fields)};
}

Shape RecordRef(const Shape& record) { return Shape{Kind::kRecordRef, record.name, &record, {}}; }

Shape ListOf(const Shape& element) { return Shape{Kind::kList, element.name, &element, {}}; }

namespace {

// Why a value does not fit, or nothing when it does.
using Misfit = std::optional<std::string>;

// How the value is named in a decoding error.
std::string Describe(const Json& v, NumberText numbers) {
  if (numbers == NumberText::kUnquoted && IsNumber(v)) return "number";
  switch (v.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number " + Write(v);
    case Json::value_t::binary:
      if (const auto literal = LiteralText(v)) return "number " + std::string(*literal);
      return "null";
    default:
      return "null";
  }
}

std::string TypeName(const Shape& s) {
  switch (s.kind) {
    case Kind::kList:
      return "[]" + TypeName(*s.element);
    case Kind::kRecordRef:
    case Kind::kRecord:
      return s.name;
    default:
      return s.name;
  }
}

// The field that a JSON key fills: the exact key first, else a key equal
// without regard to ASCII letter case.
const Field* MatchField(const Shape& record, std::string_view key) {
  for (const auto& f : record.fields) {
    if (key == f.key) return &f;
  }
  for (const auto& f : record.fields) {
    if (EqualFoldAscii(key, f.key)) return &f;
  }
  return nullptr;
}

struct Checker {
  NumberText numbers;
  std::string record;  // innermost record being decoded
  std::string path;    // JSON keys from that record down

  Misfit Fail(const Json& v, const Shape& s) const {
    std::string where = record.empty() && path.empty()
                            ? "value"
                            : "field " + record + (path.empty() ? "" : "." + path);
    return "json: cannot unmarshal " + Describe(v, numbers) + " into " + where + " of type " +
           TypeName(s);
  }

  // A decoded value holds its numbers as doubles, or integer literals as
  // their text: another number beyond the double range does not fit. The
  // error names the field that holds the value.
  Misfit FitsDoubles(const Json& v) const {
    const Json* beyond = FindUnreadableNumber(v);
    return beyond == nullptr ? std::nullopt : Fail(*beyond, kDoubleShape);
  }

  Misfit Run(const Json& v, const Shape& s) {
    if (v.is_null()) return std::nullopt;
    switch (s.kind) {
      case Kind::kAny:
        return std::nullopt;
      case Kind::kString:
        return v.is_string() ? std::nullopt : Fail(v, s);
      case Kind::kBool:
        return v.is_boolean() ? std::nullopt : Fail(v, s);
      case Kind::kValue:
        return FitsDoubles(v);
      case Kind::kDouble: {
        if (v.is_number()) return std::nullopt;
        const auto literal = LiteralText(v);
        return literal && !BeyondDoubleRange(*literal) ? std::nullopt : Fail(v, s);
      }
      case Kind::kInt32:
      case Kind::kInt64: {
        const int64_t lo = s.kind == Kind::kInt32 ? std::numeric_limits<int32_t>::min()
                                                  : std::numeric_limits<int64_t>::min();
        const int64_t hi = s.kind == Kind::kInt32 ? std::numeric_limits<int32_t>::max()
                                                  : std::numeric_limits<int64_t>::max();
        if (v.is_number_unsigned()) {
          return v.get<uint64_t>() <= static_cast<uint64_t>(hi) ? std::nullopt : Fail(v, s);
        }
        if (v.is_number_integer()) {
          const int64_t n = v.get<int64_t>();
          return n >= lo && n <= hi ? std::nullopt : Fail(v, s);
        }
        // A number literal: -0 reads as 0, the others lie beyond 64 bits.
        int64_t n = 0;
        const auto literal = LiteralText(v);
        return literal && ReadIntegerLiteral(*literal, lo, hi, &n) ? std::nullopt : Fail(v, s);
      }
      case Kind::kObject:
        return v.is_object() ? FitsDoubles(v) : Fail(v, s);
      case Kind::kList: {
        if (!v.is_array()) return Fail(v, s);
        for (const auto& item : v) {
          if (auto err = Run(item, *s.element)) return err;
        }
        return std::nullopt;
      }
      case Kind::kRecordRef:
        return Run(v, *s.element);
      case Kind::kRecord: {
        if (!v.is_object()) return Fail(v, s);
        const std::string saved_record = record, saved_path = path;
        for (auto it = v.begin(); it != v.end(); ++it) {
          const Field* field = MatchField(s, it.key());
          if (field == nullptr) continue;
          record = s.name;
          path = field->key;
          if (auto err = Run(*it, *field->shape)) return err;
        }
        record = saved_record;
        path = saved_path;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

Expected<void> Check(const Json& value, const Shape& shape, NumberText numbers) {
  if (Misfit err = Checker{numbers, {}, {}}.Run(value, shape)) return Fail(std::move(*err));
  return {};
}

}  // namespace orvane::json
