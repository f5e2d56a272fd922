#pragma once
// Text from outside (an Open API message, a path, a setting) made safe to
// print on a terminal line.

#include <string>
#include <string_view>

namespace orvane::text {

// |text| with every control character written as an escape, as a JSON string
// writes it ("\n", "\r", "\t", "\u001b"; DEL and the C1 controls U+0080 to
// U+009F too), so that it can neither end a line nor move the cursor nor
// change what the terminal shows. Bytes that are not valid UTF-8 become
// U+FFFD. Everything else, a backslash too, is kept as it is.
std::string Printable(std::string_view text);

}  // namespace orvane::text
