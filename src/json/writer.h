#pragma once
// The one JSON writer of the system: compact text, object keys in byte order,
// <, > and & written as \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid
// UTF-8 replaced by U+FFFD, doubles in shortest round-trip form (plain between
// 1e-6 and 1e21, exponent form outside: 1e+21, 1e-7), integers with their
// digits and number literals (see number.h) exactly as they came.

#include <cstddef>
#include <string>
#include <string_view>

#include "json/json.h"

namespace orvane::json {

// Appends the JSON text of |value| to |out|.
void Write(const Json& value, std::string* out);
std::string Write(const Json& value);

// Appends |text| as a quoted JSON string (same escapes as Write).
void WriteString(std::string_view text, std::string* out);

// The size of WriteString's text for |text|, quotes included.
size_t WrittenStringSize(std::string_view text);

// The longest prefix of |text| (in bytes, never splitting a character) whose
// WriteString text, quotes left out, takes at most |budget| bytes.
size_t WrittenPrefix(std::string_view text, size_t budget);

// Appends the JSON text of |value| to |out| as Write does, unless |out| would
// grow past |limit| bytes: then it stops early and returns false, with |out|
// holding a partial text of at most |limit| bytes plus a few. Strings and
// number literals are measured before they are written.
bool WriteBounded(const Json& value, size_t limit, std::string* out);

// Shortest round-trip decimal of |v| (the fewest significant digits that read
// back as |v|): plain notation inside [1e-6, 1e21), exponent notation outside
// it (1e+21, 1.5e-7). Negative zero is "-0". Never called with NaN or infinity.
void WriteDouble(double v, std::string* out);

// The same digits as WriteDouble, always in plain notation (no exponent):
// 1e21 gives 1 and 21 zeros, 1e-7 gives 0.0000001.
void WriteDoublePlain(double v, std::string* out);

}  // namespace orvane::json
