// The digital person endpoints: the public list and the customised persons.
#include "model/common.h"
#include "model/customised_person.h"
#include "service/base.h"

namespace orvane::service {

// The false flag makes Call send empty Params, so the nullopt passed below serves only to fill the
// parameter.
ApiResult OrvaneOpenApiService::ListCommonDigitalPerson() {
  static const Endpoint endpoint{"GET", "/open/v1/list_common_dp", false,
                                 &model::Member(model::ListCommonDPResp, "Data")};
  return Call(endpoint, std::nullopt);
}

// A POST: with |req| absent, the body sent is the JSON null.
ApiResult OrvaneOpenApiService::CreateCustomisedPerson(const Params& req) {
  static const Endpoint endpoint{"POST", "/open/v1/create_customised_person", true,
                                 &model::Member(model::CreateCustomisedPersonResp, "Data")};
  return Call(endpoint, req);
}

// Unlike DeleteCustomisedAudioMan, this checks the payload against a Data member.
ApiResult OrvaneOpenApiService::DeleteCustomisedPerson(const Params& req) {
  static const Endpoint endpoint{"POST", "/open/v1/delete_customised_person", true,
                                 &model::Member(model::DeleteCustomisedPersonResp, "Data")};
  return Call(endpoint, req);
}

// The GET puts |req| into the query string, so an empty-string member is not sent at all.
ApiResult OrvaneOpenApiService::GetCustomisedPerson(const Params& req) {
  static const Endpoint endpoint{"GET", "/open/v1/customised_person", true,
                                 &model::Member(model::GetCustomisedPersonResp, "Data")};
  return Call(endpoint, req);
}

// The arguments go out as a JSON body, so ParseParam's dropping of empty strings does not apply
// here.
ApiResult OrvaneOpenApiService::ListCustomisedPerson(const Params& req) {
  static const Endpoint endpoint{"POST", "/open/v1/list_customised_person", true,
                                 &model::Member(model::ListCustomisedPersonResp, "Data")};
  return Call(endpoint, req);
}

}  // namespace orvane::service
