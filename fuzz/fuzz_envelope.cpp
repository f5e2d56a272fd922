// Fuzz target: an Open API reply body through the envelope parse, and a
// parsed payload through the decode checks the tools use.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/customised_person.h"
#include "model/user_info.h"
#include "model/video.h"
#include "service/response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  orvane::service::BaseResp resp;
  if (orvane::service::ParseEnvelope(body, &resp)) return 0;
  for (const orvane::json::Shape* target :
       {&orvane::model::GetUserInfoData, &orvane::model::VideoListData,
        &orvane::model::ListCommonDigitalPersonData}) {
    (void)resp.ParseData(target);
  }
  return 0;
}
