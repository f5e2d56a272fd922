// Fuzz target: arbitrary "data" through the JSON reader, every payload shape's
// checker and the writer. What the reader accepts, the writer writes, and
// the written text reads back into a value that is written the same again
// (a number may change its kept form, say -0.0 read back as the literal -0,
// but never its text).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/registry.h"
#include "json/reader.h"
#include "json/shape.h"
#include "json/writer.h"
#include "payload/page_info.h"

namespace {

// The payload shapes of every tool row, and the paging record on its own.
std::vector<const orvane::json::Shape*> Shapes() {
  std::vector<const orvane::json::Shape*> shapes = {&orvane::payload::PageInfoRef};
  for (const orvane::catalogue::ToolRow* row : orvane::catalogue::AllTools()) {
    if (row->endpoint.payload != nullptr) shapes.push_back(row->endpoint.payload);
  }
  return shapes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<const orvane::json::Shape*> shapes = Shapes();
  const auto value = orvane::json::Parse(text);
  if (!value) return 0;
  for (const orvane::json::Shape* shape : shapes) (void)orvane::json::Check(*value, *shape);

  const std::string written = orvane::json::Write(*value);
  const auto again = orvane::json::Parse(written);
  if (!again || orvane::json::Write(*again) != written) abort();
  return 0;
}
