#pragma once
// The JSON value type used everywhere: objects keep their keys in byte order,
// integers keep their exact digits (64-bit), other numbers are doubles, and
// the literals that neither would keep (integers beyond 64 bits, -0, numbers
// beyond the double range) are number literals holding their text (number.h).

#include <nlohmann/json.hpp>

namespace orvane {

using Json = nlohmann::json;

}  // namespace orvane
