// The custom voice endpoints.
#include "model/customised_audio_man.h"
#include "service/base.h"

namespace orvane::service {

namespace {
const Endpoint kCreate{"POST", "/open/v1/create_customised_audio", true, &json::kStringShape};
// The deletion's payload lands in the reply's "msg" member, a string.
const Endpoint kDelete{"POST", "/open/v1/delete_customised_audio", true, &json::kStringShape};
const Endpoint kGet{"GET", "/open/v1/customised_audio", true, &model::CustomisedAudioManData};
const Endpoint kList{"POST", "/open/v1/list_customised_audio", true,
                     &model::CustomisedAudioManListData};
}  // namespace

ApiResult OrvaneOpenApiService::CreateCustomisedAudioMan(const Params& req) {
  return Call(kCreate, req);
}

ApiResult OrvaneOpenApiService::DeleteCustomisedAudioMan(const Params& req) {
  return Call(kDelete, req);
}

ApiResult OrvaneOpenApiService::GetCustomisedAudioMan(const Params& req) { return Call(kGet, req); }

ApiResult OrvaneOpenApiService::ListCustomisedAudioMan(const Params& req) {
  return Call(kList, req);
}

}  // namespace orvane::service
