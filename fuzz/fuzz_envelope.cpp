// Fuzz target: an Open API reply body through the envelope parse, and a
// parsed payload through the payload check of every tool row.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalogue/registry.h"
#include "openapi/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto resp = orvane::openapi::ParseEnvelope(body);
  if (!resp) return 0;
  static const auto rows = orvane::catalogue::AllTools();
  for (const orvane::catalogue::ToolRow* row : rows) (void)resp->ParseData(row->endpoint.payload);
  return 0;
}
