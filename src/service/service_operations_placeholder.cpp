// PLACEHOLDER: replaced by the per-group operation files of the tool catalogue.
#include "service/base.h"

namespace orvane::service {

// Each use expands to a complete member definition, so the uses take no semicolon. The parameter
// is unnamed because it is ignored: no request is built, and the same text comes back at once
// whatever is passed.
#define ORVANE_PLACEHOLDER_OP(Name) \
  ApiResult OrvaneOpenApiService::Name(const Params&) { return {"", "not implemented"}; }
// This and the next two take no parameters, so the macro, which fixes a const Params& signature,
// cannot produce them.
ApiResult OrvaneOpenApiService::GetUserInfo() { return {"", "not implemented"}; }
ApiResult OrvaneOpenApiService::GetFontList() { return {"", "not implemented"}; }
ApiResult OrvaneOpenApiService::ListCommonDigitalPerson() { return {"", "not implemented"}; }
ORVANE_PLACEHOLDER_OP(CreateAudioTask)
ORVANE_PLACEHOLDER_OP(GetAudioTaskState)
ORVANE_PLACEHOLDER_OP(CreateCustomisedAudioMan)
ORVANE_PLACEHOLDER_OP(DeleteCustomisedAudioMan)
ORVANE_PLACEHOLDER_OP(GetCustomisedAudioMan)
ORVANE_PLACEHOLDER_OP(ListCustomisedAudioMan)
ORVANE_PLACEHOLDER_OP(CreateCustomisedPerson)
ORVANE_PLACEHOLDER_OP(DeleteCustomisedPerson)
ORVANE_PLACEHOLDER_OP(GetCustomisedPerson)
ORVANE_PLACEHOLDER_OP(ListCustomisedPerson)
ORVANE_PLACEHOLDER_OP(CreateVideo)
ORVANE_PLACEHOLDER_OP(DeleteVideo)
ORVANE_PLACEHOLDER_OP(GetVideo)
ORVANE_PLACEHOLDER_OP(VideoList)

}  // namespace orvane::service
