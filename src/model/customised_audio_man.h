#pragma once
// The records of the custom voices.

#include "utils/json/shape.h"

namespace orvane::model {

// One custom voice: "id", "name", "type", "progress" (32-bit), "audio_path",
// "err_msg", "status" (32-bit).
extern const json::Shape CustomisedAudioManData;
// One page of custom voices: "list" (voices by reference), "page_info"
// (PageInfo by reference).
extern const json::Shape CustomisedAudioManListData;

// The whole replies. Creation's "data" is a string; deletion has no "data"
// member of its own (its payload is checked as the string "msg").
extern const json::Shape CreateCustomisedAudioManResp;
extern const json::Shape DeleteCustomisedAudioManResp;
extern const json::Shape GetCustomisedAudioManResp;
extern const json::Shape ListCustomisedAudioManResp;

}  // namespace orvane::model
