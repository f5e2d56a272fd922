// PLACEHOLDER: replaced by the Open API client work.
#include "service/response.h"

namespace orvane::service {

Error BaseResp::ParseData(const json::Shape*) const { return "not implemented"; }
Error ParseEnvelope(std::string_view, BaseResp*) { return "not implemented"; }

}  // namespace orvane::service
