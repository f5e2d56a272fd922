#pragma once
// Brotli compression (RFC 7932) of whole reply bodies.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::mock {

// |data| compressed as one Brotli stream; nullopt if the encoder fails.
std::optional<std::string> BrotliCompress(std::string_view data);

}  // namespace orvane::mock
