#pragma once
// The fixed offer of the sandbox account: its fonts and its public digital
// persons with their voices. Written once as data; the JSON records are
// built from it with the address prefix of the produced files.

#include <string_view>

#include "json/json.h"

namespace orvane::mock {

// The font records ("id", "name", "preview", "ttf_path"), as a JSON array.
Json FontRecords(std::string_view file_base);

// The public digital person records ("id", "name", "figures", "gender",
// "width", "height", "audio_name", "audio_man_id", "audio_preview"), as a
// JSON array, in their listing order.
Json CommonPersonRecords(std::string_view file_base);

// True when |font_id| names one of the fonts.
bool IsKnownFont(std::string_view font_id);

}  // namespace orvane::mock
