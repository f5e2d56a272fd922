#pragma once
// The records of the account and the fonts.

#include "json/shape.h"

namespace orvane::payload {

// The account: "name", "id" and four 32-bit counters of persons and video seconds.
extern const json::Shape GetUserInfoData;
// One font: "id", "name", "preview", "ttf_path".
extern const json::Shape FontListData;
// A list of FontListData by value: the payload of the font list.
extern const json::Shape FontListDataList;

}  // namespace orvane::payload
