#pragma once
// The records of the custom voices.

#include "json/shape.h"

namespace orvane::payload {

// One custom voice: "id", "name", "type", "progress" (32-bit), "audio_path",
// "err_msg", "status" (32-bit).
extern const json::Shape CustomisedAudioManData;
// One page of custom voices: "list" (voices by reference), "page_info"
// (PageInfo by reference).
extern const json::Shape CustomisedAudioManListData;

}  // namespace orvane::payload
