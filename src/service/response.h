#pragma once
// The envelope of every Open API reply and the decoding of its payload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/json/json.h"
#include "utils/json/shape.h"

namespace orvane::service {

struct BaseResp {
  int32_t Code = 0;          // "code": 0 on success
  std::string Message;       // "msg": the error text when Code is not 0
  std::optional<Json> Data;  // "data" kept undecoded; absent when the reply has no "data" key

  // Checks that Data fits |target|. No target, or no "data" key: no error.
  Error ParseData(const json::Shape* target) const;
};

// Parses |body| as an envelope: one JSON object (or null), keys matched
// without regard to letter case, unknown keys ignored, a missing "code" is 0.
// Returns the JSON reader's error on failure.
Error ParseEnvelope(std::string_view body, BaseResp* out);

}  // namespace orvane::service
