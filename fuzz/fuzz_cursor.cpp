// Fuzz target: the Base64 list cursor. Any text either decodes or fails with
// an error; what decodes is at most three bytes for every four; and every
// byte string survives an encode-decode round trip.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto decoded = orvane::base64::Decode(input);
  if (!decoded) {
    if (decoded.error().text.rfind("illegal base64 data at input byte ", 0) != 0) abort();
  } else if (decoded->size() > input.size() / 4 * 3) {
    abort();
  }

  const auto back = orvane::base64::Decode(orvane::base64::Encode(input));
  if (!back || *back != input) abort();
  return 0;
}
