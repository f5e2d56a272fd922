#pragma once
// The account information record.

#include "utils/json/shape.h"

namespace orvane::model {

// The account: "name", "id" and four 32-bit counters of persons and video seconds.
extern const json::Shape GetUserInfoData;

}  // namespace orvane::model
