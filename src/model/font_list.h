#pragma once
// The font list records.

#include "utils/json/shape.h"

namespace orvane::model {

// One font: "id", "name", "preview", "ttf_path".
extern const json::Shape FontListData;
// A list of FontListData by value: the payload of the font list.
extern const json::Shape FontListDataList;
// The whole font list reply: "trace_id", "code", "msg", "data".
extern const json::Shape FontListResp;

}  // namespace orvane::model
