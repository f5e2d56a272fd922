#pragma once
// The one JSON writer of the system: compact text, object keys in byte order,
// <, > and & written as \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid
// UTF-8 replaced by U+FFFD, numbers in shortest round-trip form (plain between
// 1e-6 and 1e21, exponent form outside: 1e+21, 1e-7).

#include <string>
#include <string_view>

#include "utils/json/json.h"

namespace orvane::json {

// Appends the JSON text of |value| to |out|.
void Write(const Json& value, std::string* out);
std::string Write(const Json& value);

// Appends |text| as a quoted JSON string (same escapes as Write).
void WriteString(std::string_view text, std::string* out);

// Shortest round-trip decimal of |v|: plain notation inside [1e-6, 1e21),
// exponent notation outside it. Never called with NaN or infinity.
void WriteDouble(double v, std::string* out);

// Shortest round-trip decimal of |v|, always in plain notation (no exponent).
void WriteDoublePlain(double v, std::string* out);

}  // namespace orvane::json
