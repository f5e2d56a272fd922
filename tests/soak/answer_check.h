// The checking of the server's answers in the soak run.

#pragma once

#include <string>

#include "json/json.h"
#include "soak/line_mix.h"

namespace soak {

// The id a create answer names, or empty.
std::string CreatedId(const Json& answer, Kind kind);

// Checks |text| against |expected|; an error message, or empty.
std::string Check(const std::string& text, const Expected& expected, Json* answer);

}  // namespace soak
