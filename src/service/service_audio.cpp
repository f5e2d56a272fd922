// The audio synthesis task endpoints.
#include "model/audio.h"
#include "service/base.h"

namespace orvane::service {

namespace {
const Endpoint kCreateAudioTask{"POST", "/open/v1/create_audio_task", true,
                                &model::CreateAudioTaskData};
// The state reply's payload is checked as the whole record.
const Endpoint kAudioTaskState{"POST", "/open/v1/audio_task_state", true,
                               &model::GetAudioTaskStateResp};
}  // namespace

ApiResult OrvaneOpenApiService::CreateAudioTask(const Params& req) {
  return Call(kCreateAudioTask, req);
}

ApiResult OrvaneOpenApiService::GetAudioTaskState(const Params& req) {
  return Call(kAudioTaskState, req);
}

}  // namespace orvane::service
