// The custom voice endpoints.
#include "model/common.h"
#include "model/customised_audio_man.h"
#include "service/base.h"

namespace orvane::service {

// The payload is checked against the shape of the response record's Data member, not the whole
// record, because ParseData sees only the envelope's "data".
ApiResult OrvaneOpenApiService::CreateCustomisedAudioMan(const Params& req) {
  // Initialised once, on the first call; it holds nothing of the call itself, so later calls share
  // it.
  static const Endpoint endpoint{"POST", "/open/v1/create_customised_audio", true,
                                 &model::Member(model::CreateCustomisedAudioManResp, "Data")};
  return Call(endpoint, req);
}

ApiResult OrvaneOpenApiService::DeleteCustomisedAudioMan(const Params& req) {
  // The reply record has no "data" member: the payload is checked as its Msg string.
  static const Endpoint endpoint{"POST", "/open/v1/delete_customised_audio", true,
                                 &model::Member(model::DeleteCustomisedAudioManResp, "Msg")};
  return Call(endpoint, req);
}

// As a GET it sends |req| in the query string, where members that are empty strings are left out.
ApiResult OrvaneOpenApiService::GetCustomisedAudioMan(const Params& req) {
  static const Endpoint endpoint{"GET", "/open/v1/customised_audio", true,
                                 &model::Member(model::GetCustomisedAudioManResp, "Data")};
  return Call(endpoint, req);
}

// A POST although it lists: |req| travels as a JSON body, not as a query.
ApiResult OrvaneOpenApiService::ListCustomisedAudioMan(const Params& req) {
  static const Endpoint endpoint{"POST", "/open/v1/list_customised_audio", true,
                                 &model::Member(model::ListCustomisedAudioManResp, "Data")};
  return Call(endpoint, req);
}

}  // namespace orvane::service
