#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding).

#include <string>
#include <string_view>

#include "result.h"

namespace orvane::base64 {

// Decodes |text| strictly: standard alphabet, length a multiple of four,
// padding only at the end. The error reads "illegal base64 data at input byte N".
Expected<std::string> Decode(std::string_view text);

// Encodes |data| with padding.
std::string Encode(std::string_view data);

}  // namespace orvane::base64
