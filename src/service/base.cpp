// PLACEHOLDER: replaced by the Open API client work.
#include "service/base.h"

namespace orvane::service {

OrvaneOpenApiService::OrvaneOpenApiService(std::string host, std::string app_id,
                                           std::string app_secret_key, std::string source_dir,
                                           std::string access_token)
    : Host(std::move(host)),
      AppId(std::move(app_id)),
      AppSecretKey(std::move(app_secret_key)),
      SourceDir(std::move(source_dir)),
      AccessToken(std::move(access_token)) {}

ApiResult OrvaneOpenApiService::Request(std::string_view, std::string_view, const Params&,
                                        const json::Shape*) {
  return {"", "not implemented"};
}

ApiResult OrvaneOpenApiService::Call(const Endpoint& e, const Params& req) {
  return Request(e.method, e.path, e.sends_arguments ? req : Params{}, e.target);
}

OrvaneOpenApiService NewOrvaneOpenApiService(const mcp::CallContext& ctx, std::string host,
                                             std::string app_id, std::string app_secret_key,
                                             std::string source_dir) {
  const Json* token = ctx.Value("access_token");
  return OrvaneOpenApiService(std::move(host), std::move(app_id), std::move(app_secret_key),
                              std::move(source_dir),
                              token != nullptr && token->is_string() ? token->get<std::string>()
                                                                     : std::string());
}

std::string ParseParam(const Params&) { return ""; }
Error JoinUrl(std::string_view, std::string_view, std::string*) { return "not implemented"; }

}  // namespace orvane::service
