#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding), and base64url without
// padding, as JOSE writes it (RFC 7515, section 2).

#include <string>
#include <string_view>

#include "result.h"

namespace orvane::base64 {

// Decodes |text| strictly: standard alphabet, length a multiple of four,
// padding only at the end. The error reads "illegal base64 data at input byte N".
Expected<std::string> Decode(std::string_view text);

// Encodes |data| with padding.
std::string Encode(std::string_view data);

// Decodes base64url without padding strictly: the URL-safe alphabet ("-" and
// "_" for "+" and "/"), no "=", no length of the form 4k+1, and the unused
// bits of the last character zero, so that each byte string has exactly one
// text. The error reads "illegal base64url data at input byte N".
Expected<std::string> DecodeUrl(std::string_view text);

// Encodes |data| as base64url without padding.
std::string EncodeUrl(std::string_view data);

}  // namespace orvane::base64
