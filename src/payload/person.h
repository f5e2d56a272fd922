#pragma once
// The records of the public and customised digital persons.

#include "json/shape.h"

namespace orvane::payload {

// One figure of a public digital person: "pic_path", "type", "cover",
// "width", "height" (32-bit), "preview_video_url".
extern const json::Shape CommonDigitalPersonFigure;
// One public digital person: "id", "name", "figures" (figures by value),
// "gender", "width", "height" (32-bit), "audio_name", "audio_man_id",
// "audio_preview".
extern const json::Shape CommonDigitalPersonItem;
// Paging of the public list: the keys of PageInfo, but all four 32-bit.
extern const json::Shape CommonDigitalPersonPageInfo;
// The public list: "list" (persons by value), "page_info" (by value).
extern const json::Shape ListCommonDigitalPersonData;

// One customised digital person as read by its id, and as an entry of the
// list: two records with the same fields, "create_time" 32-bit among them.
extern const json::Shape CustomisedPersonItemData;
extern const json::Shape DpOpenCustomisedPersonItemRspData;
// The customised list: "list" (entries by reference), "page_info" (PageInfo
// by reference).
extern const json::Shape ListCustomisedPersonData;

}  // namespace orvane::payload
