#include "brotli.h"

#include <brotli/encode.h>

#include <cstdint>

namespace orvane::mock {
namespace {

// A middle quality: replies are small and compressed per request.
constexpr int kQuality = 5;

}  // namespace

std::optional<std::string> BrotliCompress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  if (out.empty()) return std::nullopt;  // the size computation overflowed
  size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(kQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                            reinterpret_cast<const uint8_t*>(data.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data())) == BROTLI_TRUE;
  if (!ok) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace orvane::mock
