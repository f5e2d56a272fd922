// Fuzz target: arbitrary "data" through the JSON reader, every model shape's
// checker and the writer. What the reader accepts, the writer writes, and
// the written text reads back into a value that is written the same again
// (a number may change its kept form, say -0.0 read back as the literal -0,
// but never its text).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/audio.h"
#include "model/common.h"
#include "model/customised_audio_man.h"
#include "model/customised_person.h"
#include "model/font_list.h"
#include "model/user_info.h"
#include "model/video.h"
#include "utils/json/reader.h"
#include "utils/json/shape.h"
#include "utils/json/writer.h"

namespace {

namespace model = orvane::model;

const orvane::json::Shape* const kShapes[] = {
    &model::CreateAudioTaskData,
    &model::CreateAudioTaskResp,
    &model::GetAudioTaskStateResp,
    &model::PageInfoRef,
    &model::CustomisedAudioManListData,
    &model::CreateCustomisedAudioManResp,
    &model::DeleteCustomisedAudioManResp,
    &model::GetCustomisedAudioManResp,
    &model::ListCustomisedAudioManResp,
    &model::ListCommonDigitalPersonData,
    &model::ListCustomisedPersonData,
    &model::ListCommonDPResp,
    &model::CreateCustomisedPersonResp,
    &model::DeleteCustomisedPersonResp,
    &model::GetCustomisedPersonResp,
    &model::ListCustomisedPersonResp,
    &model::FontListResp,
    &model::GetUserInfoData,
    &model::VideoListData,
    &model::CreateVideoResp,
    &model::DeleteVideoResp,
    &model::GetVideoResp,
    &model::VideoListResp,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orvane::Json value;
  if (orvane::json::Parse(text, &value)) return 0;
  for (const orvane::json::Shape* shape : kShapes) (void)orvane::json::Check(value, *shape);

  const std::string written = orvane::json::Write(value);
  orvane::Json again;
  if (orvane::json::Parse(written, &again) || orvane::json::Write(again) != written) abort();
  return 0;
}
