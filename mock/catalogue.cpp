/*
 * Holds the sandbox's fonts and public persons as constant tables and builds fresh JSON records
 * from them on each call. The tables hold no addresses: file names are derived from an entry's id,
 * figure type or voice id and put behind the caller's prefix. Join adds no separator, so that
 * prefix must end with its own slash. IsKnownFont searches the same table that the font listing is
 * built from, so the two cannot disagree.
 */
#include "catalogue.h"

#include <string>

namespace orvane::mock {
namespace {

struct FontEntry {
  const char* id;
  const char* name;
};

constexpr FontEntry kFonts[] = {
    {"font-sans", "Sandbox Sans"},
    {"font-serif", "Sandbox Serif"},
    {"font-round", "Sandbox Rounded"},
};

struct FigureEntry {
  const char* type;
  int width;
  int height;
};

// figures has two fixed slots, of which the first figure_count are filled. An unused slot has a
// null type, so reading past the count would build a string from null.
struct PersonEntry {
  const char* id;
  const char* name;
  const char* gender;
  const char* voice_id;
  const char* voice_name;
  FigureEntry figures[2];
  int figure_count;
};

// Table order is listing order. Each person needs at least one figure, as the record's own width
// and height come from the first: dp-mei is listed as 1920 by 1080.
constexpr PersonEntry kPersons[] = {
    {"dp-anna",
     "Anna",
     "female",
     "voice-anna",
     "Anna (warm)",
     {{"whole_body", 1080, 1920}, {"sit_body", 1080, 1920}},
     2},
    {"dp-li", "Li", "male", "voice-li", "Li (calm)", {{"whole_body", 1080, 1920}, {}}, 1},
    {"dp-mei",
     "Mei",
     "female",
     "voice-mei",
     "Mei (bright)",
     {{"sit_body", 1920, 1080}, {"circle_view", 1080, 1080}},
     2},
};

std::string Join(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

}  // namespace

Json FontRecords(std::string_view file_base) {
  Json list = Json::array();
  for (const FontEntry& font : kFonts) {
    list.push_back({{"id", font.id},
                    {"name", font.name},
                    {"preview", Join(file_base, std::string("fonts/") + font.id + ".png")},
                    {"ttf_path", Join(file_base, std::string("fonts/") + font.id + ".ttf")}});
  }
  return list;
}

Json CommonPersonRecords(std::string_view file_base) {
  Json list = Json::array();
  for (const PersonEntry& person : kPersons) {
    const std::string base = Join(file_base, std::string("persons/") + person.id);
    Json figures = Json::array();
    for (int i = 0; i < person.figure_count; ++i) {
      const FigureEntry& figure = person.figures[i];
      const std::string stem = base + "/" + figure.type;
      figures.push_back({{"pic_path", stem + ".png"},
                         {"type", figure.type},
                         {"cover", stem + "-cover.jpg"},
                         {"width", figure.width},
                         {"height", figure.height},
                         {"preview_video_url", stem + ".mp4"}});
    }
    list.push_back(
        {{"id", person.id},
         {"name", person.name},
         {"figures", std::move(figures)},
         {"gender", person.gender},
         {"width", person.figures[0].width},
         {"height", person.figures[0].height},
         {"audio_name", person.voice_name},
         {"audio_man_id", person.voice_id},
         {"audio_preview", Join(file_base, std::string("voices/") + person.voice_id + ".mp3")}});
  }
  return list;
}

// Compares the text exactly, including case; an empty id is not known.
bool IsKnownFont(std::string_view font_id) {
  for (const FontEntry& font : kFonts) {
    if (font_id == font.id) return true;
  }
  return false;
}

}  // namespace orvane::mock
