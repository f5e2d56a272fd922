// The audio synthesis task endpoints.
#include "model/audio.h"
#include "model/common.h"
#include "service/base.h"

namespace orvane::service {

ApiResult OrvaneOpenApiService::CreateAudioTask(const Params& req) {
  static const Endpoint endpoint{"POST", "/open/v1/create_audio_task", true,
                                 &model::Member(model::CreateAudioTaskResp, "Data")};
  return Call(endpoint, req);
}

ApiResult OrvaneOpenApiService::GetAudioTaskState(const Params& req) {
  // The state record is the payload itself.
  static const Endpoint endpoint{"POST", "/open/v1/audio_task_state", true,
                                 &model::GetAudioTaskStateResp};
  return Call(endpoint, req);
}

}  // namespace orvane::service
