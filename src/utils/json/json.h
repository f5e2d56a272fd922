#pragma once
// The JSON value type used everywhere: objects keep their keys in byte order,
// integers keep their exact digits (64-bit), other numbers are doubles.

#include <nlohmann/json.hpp>

namespace orvane {

using Json = nlohmann::json;

}  // namespace orvane
