// PLACEHOLDER: replaced by the token work.
#include "service/base.h"

namespace orvane::service {

TokenResult OrvaneOpenApiService::GetAccessToken() { return {"", {}, "not implemented"}; }
TokenResult OrvaneOpenApiService::getAccessToken() { return {"", {}, "not implemented"}; }
Error OrvaneOpenApiService::saveAccessToken(std::string_view) { return "not implemented"; }
TokenResult OrvaneOpenApiService::readAccessToken() { return {"", {}, "not implemented"}; }

}  // namespace orvane::service
