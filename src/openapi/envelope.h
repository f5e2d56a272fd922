#pragma once
// The envelope of every Open API reply and the decoding of its payload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/shape.h"
#include "result.h"

namespace orvane::openapi {

struct BaseResp {
  int32_t Code = 0;          // "code": 0 on success
  std::string Message;       // "msg": the error text when Code is not 0
  std::optional<Json> Data;  // "data" kept undecoded; absent when the reply has no "data" key

  // Checks that Data fits |target|. No target, or no "data" key: success.
  // The error names no number's text when |numbers| says kUnquoted.
  Expected<void> ParseData(const json::Shape* target,
                           json::NumberText numbers = json::NumberText::kQuoted) const;
};

// Parses |body| as an envelope: one JSON object (or null), keys matched
// without regard to letter case, unknown keys ignored, a missing "code" is 0.
// Fails with the JSON reader's error.
Expected<BaseResp> ParseEnvelope(std::string_view body);

}  // namespace orvane::openapi
