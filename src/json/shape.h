#pragma once
// Shape descriptions of JSON payloads, written once as data, and the checker
// that tells whether a value fits one. The checker follows the usual decoding
// rules: keys match fields without regard to ASCII letter case (exact match
// preferred), unknown keys are ignored, null fits everything, integers take
// only integer literals within their width, a double any number within the
// double range, other types must match exactly. A number is converted only
// where a field reads it: a number beyond the double range (1e400) fails a
// double, and a decoded value or an object unless it is an integer literal
// (kept as its text); in a raw or unknown member it is ignored.

#include <initializer_list>
#include <string>
#include <vector>

#include "json/json.h"
#include "result.h"

namespace orvane::json {

struct Shape;

enum class Kind {
  kAny,    // any JSON value, kept raw (not looked into)
  kValue,  // any JSON value, decoded: numbers fit a double or are integer literals
  kString,
  kInt32,  // 32-bit signed integer
  kInt64,  // 64-bit signed integer
  kDouble,
  kBool,
  kObject,     // any JSON object (a map of decoded values, as kValue)
  kList,       // list of |element|
  kRecord,     // record held by value
  kRecordRef,  // record held by reference (may be absent or null)
};

// One field of a record: its name in code, its JSON key and its type.
struct Field {
  const char* name;
  const char* key;
  const Shape* shape;
};

struct Shape {
  Kind kind = Kind::kAny;
  const char* name = "";           // record name, or the type name
  const Shape* element = nullptr;  // kList: the element; kRecordRef: the record
  std::vector<Field> fields;       // kRecord
};

// Shapes of the scalar types, for use in field tables.
extern const Shape kAnyShape;
extern const Shape kValueShape;
extern const Shape kStringShape;
extern const Shape kInt32Shape;
extern const Shape kInt64Shape;
extern const Shape kDoubleShape;
extern const Shape kBoolShape;
extern const Shape kObjectShape;
extern const Shape kStringListShape;

// Builders for record and list shapes. They keep pointers to the shapes they
// are given, so shapes may be globals of different files.
Shape Record(const char* name, std::initializer_list<Field> fields);
Shape RecordRef(const Shape& record);
Shape ListOf(const Shape& element);

// Checks that |value| decodes into |shape|. It recurses only as deep as the
// shape itself nests (kValue and kObject members are walked without
// recursion, kAny members not at all), so the depth of |value| costs no stack. The error reads like
// "json: cannot unmarshal string into field GetUserInfoData.custom_person_nums of type int32".
// A number is named with its text ("number 12.5") unless |numbers| says
// kUnquoted, for a value that may hold a secret ("number").
enum class NumberText { kQuoted, kUnquoted };
Expected<void> Check(const Json& value, const Shape& shape,
                     NumberText numbers = NumberText::kQuoted);

}  // namespace orvane::json
