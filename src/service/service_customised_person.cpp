// The digital person endpoints: the public list and the customised persons.
#include "model/customised_person.h"
#include "service/base.h"

namespace orvane::service {

namespace {
const Endpoint kListCommon{"GET", "/open/v1/list_common_dp", false,
                           &model::ListCommonDigitalPersonData};
const Endpoint kCreate{"POST", "/open/v1/create_customised_person", true, &json::kStringShape};
const Endpoint kDelete{"POST", "/open/v1/delete_customised_person", true, &json::kStringShape};
const Endpoint kGet{"GET", "/open/v1/customised_person", true, &model::CustomisedPersonItemData};
const Endpoint kList{"POST", "/open/v1/list_customised_person", true,
                     &model::ListCustomisedPersonData};
}  // namespace

ApiResult OrvaneOpenApiService::ListCommonDigitalPerson() {
  return Call(kListCommon, std::nullopt);
}

ApiResult OrvaneOpenApiService::CreateCustomisedPerson(const Params& req) {
  return Call(kCreate, req);
}

ApiResult OrvaneOpenApiService::DeleteCustomisedPerson(const Params& req) {
  return Call(kDelete, req);
}

ApiResult OrvaneOpenApiService::GetCustomisedPerson(const Params& req) { return Call(kGet, req); }

ApiResult OrvaneOpenApiService::ListCustomisedPerson(const Params& req) { return Call(kList, req); }

}  // namespace orvane::service
