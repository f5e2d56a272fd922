#pragma once
// Numbers whose exact text matters. Most numbers are held as nlohmann keeps
// them: integers that fit 64 bits as integers, others as doubles. Three kinds
// of literal would lose their text that way and are kept as the text itself:
// an integer literal outside the 64-bit range (any length), the integer
// literal -0, and a number beyond the double range (1e400, -2e308). Such a
// number literal is a binary value of subtype kNumberLiteralSubtype holding
// the literal's bytes; the writer and StrVal write it as it came, and only a
// typed field converts it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/json.h"

namespace orvane::json {

// The binary subtype that marks a number literal ("num" in ASCII).
inline constexpr std::uint64_t kNumberLiteralSubtype = 0x6E756D;

// A number literal holding |text|, which must be a JSON number.
Json NumberLiteral(std::string_view text);

// The text of |value| when it is a number literal; nullopt otherwise.
std::optional<std::string_view> LiteralText(const Json& value);

// True for every number: integers, doubles and number literals.
bool IsNumber(const Json& value);

// True when the JSON number |text| has no fraction and no exponent.
bool IsIntegerLiteral(std::string_view text);

// True when the JSON number |text| lies beyond the double range, so reading
// it as a double would give an infinity. Underflow (1e-400) is not beyond.
bool BeyondDoubleRange(std::string_view text);

// A number inside |value| (at any depth, |value| itself included) that a
// decoded value cannot hold, or null when there is none: a number beyond the
// double range that is not an integer literal. An integer literal of any
// length is kept as its text. Walks the value without recursion.
const Json* FindUnreadableNumber(const Json& value);

// Reads the integer literal |text| into |out| when it lies within
// [|lo|, |hi|]. False when |text| is not an integer literal or out of range.
bool ReadIntegerLiteral(std::string_view text, int64_t lo, int64_t hi, int64_t* out);

}  // namespace orvane::json
