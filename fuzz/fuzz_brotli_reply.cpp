// Fuzz target: an arbitrary body marked "Content-Encoding: br" through the
// reply reader, cut into chunks whose size the input's first byte picks.
// The kept body never exceeds the limit, a refused chunk always comes with an
// error, and where the reply is good, the chunking does not change it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/reply_reader.h"

namespace {

// Small enough to reach often, large enough for real bodies.
constexpr size_t kLimit = size_t{1} << 20;

// Reads |body| in chunks of |chunk| bytes; aborts on a broken promise.
orvane::http::ReplyReader Read(std::string_view body, size_t chunk) {
  orvane::http::ReplyReader reader(kLimit);
  reader.Header("HTTP/1.1 200 OK\r\n");
  reader.Header("Content-Encoding: br\r\n");
  bool going = true;
  for (size_t at = 0; going && at < body.size(); at += chunk) {
    going = reader.Body(body.substr(at, chunk));
    if (!going && !reader.error()) abort();
  }
  if (going) reader.Finish();
  if (reader.body().size() > kLimit) abort();
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = size_t{data[0]} + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  const orvane::http::ReplyReader chunked = Read(body, chunk);
  const orvane::http::ReplyReader whole = Read(body, body.size() + 1);
  if (chunked.error().has_value() != whole.error().has_value()) abort();
  if (!whole.error() && chunked.body() != whole.body()) abort();
  return 0;
}
