/*
 * Builds, sends and checks one Open API call. Request joins the URL through JoinUrl, puts the
 * arguments into a JSON body or, through ParseParam, into the query, and adds the token header
 * when there is a token. The reply then passes four checks in order: transport, envelope, code,
 * payload shape. The first that fails is logged and ends the call, with the body left in the
 * result, so a caller must look at |err| and not at |raw| to tell success.
 */
#include "service/base.h"

#include <curl/curl.h>

#include <memory>
#include <utility>
#include <vector>

#include "service/response.h"
#include "utils/common/common.h"
#include "utils/common/request.h"
#include "utils/json/writer.h"
#include "utils/log.h"
#include "utils/path.h"

namespace orvane::service {
namespace {

// Three messages serve four failures: kLogUnparsable covers both a bad envelope and a misfitting
// payload, and only the payload's line carries the url.
constexpr std::string_view kLogRequestFailed = "Orvane接口-请求接口失败";
constexpr std::string_view kLogUnparsable = "Orvane接口-解析接口返回失败";
constexpr std::string_view kLogApiError = "Orvane接口-接口返回错误";
// The error field of lines 2 and 4 for a reply kept out of the log: the
// reader's own error could quote the reply, and with it the token.
constexpr char kHiddenUnparsable[] = "the token reply is not a JSON envelope";
constexpr char kHiddenMisfit[] = "the token reply's data is not a token record";

// Handles and strings from libcurl must go back through its own functions, not delete; these let
// unique_ptr do so on every return path.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

// Appends |text| percent-encoded as a query component: every byte but ASCII
// letters, digits and "-._~" becomes "%XX".
void AppendQueryEscaped(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // A plain char may be signed: without the cast, a byte such as 0xC3 could be negative and
    // index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out->push_back(ch);
    } else {
      // High half first: the byte 0xC3 gives "%C3", and a space gives "%20", not "+".
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace

OrvaneOpenApiService::OrvaneOpenApiService(std::string host, std::string app_id,
                                           std::string app_secret_key, std::string source_dir,
                                           std::string access_token)
    : Host(std::move(host)),
      AppId(std::move(app_id)),
      AppSecretKey(std::move(app_secret_key)),
      SourceDir(std::move(source_dir)),
      AccessToken(std::move(access_token)) {}

ApiResult OrvaneOpenApiService::Request(std::string_view method, std::string_view domain,
                                        const Params& req, const json::Shape* resp,
                                        ReplyLogging logging) {
  ApiResult result;
  std::string url;
  // A base URL that cannot be joined ends the call here, before anything is sent or logged.
  if (Error err = JoinUrl(Host, domain, &url)) {
    result.err = std::move(err);
    return result;
  }

  common::Headers headers;
  std::string body;
  if (method == "POST") {
    if (req) {
      json::Write(*req, &body);
    } else {
      // A POST without arguments still has a JSON body, the literal null.
      body = "null";
    }
    headers["Content-Type"] = "application/json";
  } else {
    // Added even when ParseParam returns nothing, so a call without arguments ends in a bare "?".
    url.push_back('?');
    url += ParseParam(req);
  }
  if (!AccessToken.empty()) headers["access_token"] = AccessToken;

  common::HttpResult reply = common::Request(url, method, body, headers);
  // Moved before the error test, so that log_failure and the caller both read the body from
  // |result|.
  result.raw = std::move(reply.body);
  if (reply.err) {
    log::Line(kLogRequestFailed, {{"url", url}, {"error", *reply.err}});
    result.err = std::move(reply.err);
    return result;
  }

  // One failure line: the message, the url unless told otherwise, the error
  // and, unless the caller keeps the reply out, the reply body.
  const bool hide_reply = logging == ReplyLogging::kWithoutBody;
  // Captures |url| and |result| by reference, so |result.raw| must stay in place until the last
  // check is done.
  auto log_failure = [&](std::string_view message, bool with_url, std::string_view error) {
    std::vector<log::LogField> fields;
    if (with_url) fields.emplace_back("url", url);
    fields.emplace_back("error", error);
    if (!hide_reply) fields.emplace_back("response", result.raw);
    log::Line(message, fields);
  };

  BaseResp envelope;
  if (Error err = ParseEnvelope(result.raw, &envelope)) {
    log_failure(kLogUnparsable, false, hide_reply ? kHiddenUnparsable : *err);
    result.err = std::move(err);
    return result;
  }
  if (envelope.Code != 0) {
    log_failure(kLogApiError, true, envelope.Message);
    // The move comes after the log line, which reads the same string.
    result.err = std::move(envelope.Message);
    return result;
  }
  if (Error err = envelope.ParseData(resp)) {
    log_failure(kLogUnparsable, true, hide_reply ? kHiddenMisfit : *err);
    result.err = std::move(err);
    return result;
  }
  return result;
}

// Logging stays at Request's default, so failure lines of calls made this way carry the reply
// body.
ApiResult OrvaneOpenApiService::Call(const Endpoint& e, const Params& req) {
  // The arguments are passed on by reference: a call's may be megabytes.
  if (!e.sends_arguments) return Request(e.method, e.path, Params{}, e.target);
  return Request(e.method, e.path, req, e.target);
}

OrvaneOpenApiService NewOrvaneOpenApiService(const mcp::CallContext& ctx, std::string host,
                                             std::string app_id, std::string app_secret_key,
                                             std::string source_dir) {
  // An entry that is missing or not a string becomes an empty token, for which Request sends no
  // header.
  const Json* token = ctx.Value("access_token");
  return OrvaneOpenApiService(
      std::move(host), std::move(app_id), std::move(app_secret_key), std::move(source_dir),
      token != nullptr && token->is_string() ? token->get<std::string>() : std::string());
}

std::string ParseParam(const Params& params) {
  std::string out;
  // Arguments that are not an object, such as an array, give an empty query, not an error.
  if (!params || !params->is_object()) return out;
  // The object keeps its keys in byte order already.
  for (const auto& [key, value] : params->items()) {
    if (value.is_string() && value.get_ref<const std::string&>().empty()) continue;
    // Tests the output, not the position, since the first members may have been skipped as empty.
    if (!out.empty()) out.push_back('&');
    AppendQueryEscaped(key, &out);
    out.push_back('=');
    AppendQueryEscaped(common::StrVal(value), &out);
  }
  return out;
}

Error JoinUrl(std::string_view base, std::string_view path, std::string* out) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::string("cannot create a URL parser");
  const std::string base_str(base);
  // With no flags set, libcurl does not guess a scheme: a base such as "example.com" fails here.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base_str.c_str(), 0)) {
    return "parse \"" + base_str + "\": " + curl_url_strerror(rc);
  }
  char* raw_path = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_PATH, &raw_path, 0)) {
    return "parse \"" + base_str + "\": " + curl_url_strerror(rc);
  }
  std::unique_ptr<char, CurlStringDeleter> base_path(raw_path);

  // Doubled slashes are left to Clean: base path "/api/" and "/open/v1/font_list" first make
  // "/api///open/v1/font_list".
  std::string joined(base_path.get());
  joined.push_back('/');
  joined.append(path);
  std::string cleaned = orvane::path::Clean(joined);
  // Clean drops a trailing slash, so it is put back; the root "/" already ends in one and is not
  // doubled.
  if (!path.empty() && path.back() == '/' && cleaned.back() != '/') cleaned.push_back('/');

  // Only the path is replaced; scheme, host and port stay those of the base. |*out| is written
  // only once every step has succeeded.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_PATH, cleaned.c_str(), 0)) {
    return "parse \"" + base_str + "\": " + curl_url_strerror(rc);
  }
  char* raw_url = nullptr;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &raw_url, 0)) {
    return "parse \"" + base_str + "\": " + curl_url_strerror(rc);
  }
  std::unique_ptr<char, CurlStringDeleter> full(raw_url);
  *out = full.get();
  return std::nullopt;
}

}  // namespace orvane::service
