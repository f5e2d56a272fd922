#pragma once
// The Open API client: one object per tool call. Request is the one way to
// the Open API; the per-endpoint operations and the token lifecycle build on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/types.h"
#include "utils/error.h"
#include "utils/json/json.h"
#include "utils/json/shape.h"

namespace orvane::service {

// The call's argument object as the client sent it; absent when it had none.
using Params = std::optional<Json>;

// What an Open API call gives: the reply body (after Brotli decoding) and an
// error. From the envelope check on, the body is there beside the error too.
struct ApiResult {
  std::string raw;
  Error err;
};

// The token payload: "access_token" and "expire_in" (Unix time in seconds).
struct GetAccessTokenData {
  std::string AccessToken;
  int64_t ExpireIn = 0;
};

struct TokenResult {
  std::string raw;  // the whole token reply, byte for byte
  GetAccessTokenData data;
  Error err;
};

// One Open API endpoint: method, path, whether the call's arguments are sent,
// and the shape that the envelope's "data" must have (null: not checked).
struct Endpoint {
  const char* method;
  const char* path;
  bool sends_arguments;
  const json::Shape* target;
};

// Whether the log lines of a failed request may carry the reply's text. A
// token reply must never reach the log: kWithoutBody leaves the body out and
// puts a fixed text in place of an error that could quote the reply (a parse
// or payload error). An Open API error keeps its "msg".
enum class ReplyLogging { kWithBody, kWithoutBody };

class OrvaneOpenApiService {
 public:
  OrvaneOpenApiService(std::string host, std::string app_id, std::string app_secret_key,
                       std::string source_dir, std::string access_token);

  // Sends |method| |domain| with |req| (JSON body for POST, query otherwise),
  // checks the envelope and that its "data" fits |resp|. Logs failures; the
  // reply body is left out of those lines when |logging| says so.
  ApiResult Request(std::string_view method, std::string_view domain, const Params& req,
                    const json::Shape* resp, ReplyLogging logging = ReplyLogging::kWithBody);

  // Calls |endpoint| with |req| (dropped when the endpoint sends none).
  ApiResult Call(const Endpoint& endpoint, const Params& req);

  // The access token: the sealed cache's while it is valid, else a fresh one
  // that is fetched and sealed. Sets AccessToken on success.
  TokenResult GetAccessToken();

  // Per-endpoint operations, one per forwarding tool.
  ApiResult GetUserInfo();
  ApiResult GetFontList();
  ApiResult CreateAudioTask(const Params& req);
  ApiResult GetAudioTaskState(const Params& req);
  ApiResult CreateCustomisedAudioMan(const Params& req);
  ApiResult DeleteCustomisedAudioMan(const Params& req);
  ApiResult GetCustomisedAudioMan(const Params& req);
  ApiResult ListCustomisedAudioMan(const Params& req);
  ApiResult ListCommonDigitalPerson();
  ApiResult CreateCustomisedPerson(const Params& req);
  ApiResult DeleteCustomisedPerson(const Params& req);
  ApiResult GetCustomisedPerson(const Params& req);
  ApiResult ListCustomisedPerson(const Params& req);
  ApiResult CreateVideo(const Params& req);
  ApiResult DeleteVideo(const Params& req);
  ApiResult GetVideo(const Params& req);
  ApiResult VideoList(const Params& req);

  std::string Host;          // base URL of the Open API
  std::string AppId;         // APP_ID
  std::string AppSecretKey;  // APP_SECRET
  std::string SourceDir;     // folder of the token cache file
  std::string AccessToken;   // sent in the "access_token" header when not empty

 private:
  TokenResult getAccessToken();
  Error saveAccessToken(std::string_view raw);
  TokenResult readAccessToken();
};

// A client for one tool call: the token is the context's "access_token"
// entry when that is a string, else none.
OrvaneOpenApiService NewOrvaneOpenApiService(const mcp::CallContext& ctx, std::string host,
                                             std::string app_id, std::string app_secret_key,
                                             std::string source_dir);

// The query string of |params| (without "?"): keys in byte order, empty
// strings left out, null as "key=", keys and values percent-encoded.
std::string ParseParam(const Params& params);

// Joins the base URL and an endpoint path: the paths are joined with one "/"
// and cleaned, a trailing "/" of |path| is kept. Fails when |base| does not parse.
Error JoinUrl(std::string_view base, std::string_view path, std::string* out);

}  // namespace orvane::service
