#pragma once
// The records of the synthesised videos.

#include "json/shape.h"

namespace orvane::payload {

// One video as read by its id, and as an entry of the list: two records with
// the same fields, "create_time" 64-bit among them, "audio_urls" strings.
extern const json::Shape VideoData;
extern const json::Shape VideoListInfo;
// One page of videos. Its keys are "List" and "PageInfo" (matched in any
// letter case); a "page_info" key matches nothing and is skipped.
extern const json::Shape VideoListData;

}  // namespace orvane::payload
