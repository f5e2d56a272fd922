#include "openapi/client.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "http/exchange_rules.h"
#include "http/url.h"
#include "json/writer.h"
#include "log/log.h"
#include "messages.h"
#include "openapi/envelope.h"
#include "openapi/query.h"
#include "platform/platform.h"

namespace orvane::openapi {
namespace {

using messages::kLogApiError;
using messages::kLogRequestFailed;
using messages::kLogUnparsable;
// The error field of lines 2 and 4 for a reply kept out of the log. The
// reader's own error quotes what it read last, which may be the token: a
// reply that does not parse fails the call with this text too.
const std::string kHiddenUnparsable = "the token reply is not a JSON envelope";
const std::string kHiddenMisfit = "the token reply's data is not a token record";

// The last call this thread made: the client it went through, and the
// Open API's refusal of it, if it was refused.
struct LastCall {
  uint64_t client = 0;
  std::optional<Client::Refusal> refusal;
};
thread_local LastCall last_call;

// Every client gets its own id, never 0 (no call yet on a thread).
std::atomic<uint64_t> next_client_id{1};

}  // namespace

Client::Client(std::string base_url, http::Exchange& exchange)
    : base_url_(std::move(base_url)), exchange_(exchange), id_(next_client_id.fetch_add(1)) {}

std::optional<Client::Refusal> Client::last_refusal() const {
  if (last_call.client != id_) return std::nullopt;
  return last_call.refusal;
}

Expected<std::string> Client::UrlOf(const char* path) {
  {
    const std::shared_lock<std::shared_mutex> lock(urls_mu_);
    if (auto known = urls_.find(path); known != urls_.end()) return known->second;
  }
  auto url = http::JoinUrl(base_url_, path);
  if (url) {
    const std::unique_lock<std::shared_mutex> lock(urls_mu_);
    urls_.emplace(path, *url);
  }
  return url;
}

Client::Prepared Client::Prepare(const Endpoint& endpoint, Params args) {
  Prepared prepared;
  prepared.payload_ = endpoint.payload;
  auto joined = UrlOf(endpoint.path);
  if (!joined) {
    prepared.failure_ = std::move(joined.error());
    return prepared;
  }
  http::Request& request = prepared.request_;
  request.method = endpoint.method;
  request.url = std::move(*joined);
  // A request too long to send is not sent, its error naming the URL without
  // the query.
  auto too_long = [&](std::string_view what, size_t limit) {
    const size_t query = request.url.find('?');
    if (query != std::string::npos) request.url.resize(query);
    prepared.failure_ = Error{
        ErrorKind::kOther,
        http::DescribeFailure(http::MethodName(endpoint.method), request.url,
                              std::string("the ") + std::string(what) + " would be longer than " +
                                  std::to_string(limit) + " bytes; nothing was sent")};
    prepared.log_failure_ = true;
    request.body = std::string();
  };
  switch (endpoint.arguments) {
    case Arguments::kJsonBody:
      if (!args) {
        request.body = "null";
      } else if (!json::WriteBounded(*args, kMaxBodyBytes, &request.body)) {
        too_long("body", kMaxBodyBytes);
        return prepared;
      }
      request.headers["Content-Type"] = "application/json";
      break;
    case Arguments::kQuery:
    case Arguments::kNone: {
      // An endpoint without arguments gets an empty query.
      static const Params kNoArgs;
      const Params& sent = endpoint.arguments == Arguments::kQuery ? args : kNoArgs;
      request.url.push_back('?');
      if (!AppendQuery(sent, kMaxUrlBytes, &request.url)) too_long("URL", kMaxUrlBytes);
      break;
    }
  }
  return prepared;
}

Expected<std::string> Client::Call(const Endpoint& endpoint, Params args, std::string_view token,
                                   ReplyLogging logging) {
  return Send(Prepare(endpoint, std::move(args)), token, logging);
}

Expected<http::Request> Client::Ready(Prepared& prepared, std::string_view token) {
  last_call = {id_, std::nullopt};
  http::Request& request = prepared.request_;
  if (prepared.failure_) {
    if (prepared.log_failure_) {
      log::Line(kLogRequestFailed, {{"url", request.url}, {"error", prepared.failure_->text}});
    }
    return Fail(std::move(*prepared.failure_));
  }
  if (!token.empty()) request.headers["access_token"] = std::string(token);

  // After a stop request nothing more goes to the Open API, unless the stop
  // lets calls in flight finish (the HTTP front).
  if (platform::StopEndsCalls()) {
    return Fail(ErrorKind::kStopped, std::string(messages::kContextCanceled));
  }
  return std::move(request);
}

Expected<std::string> Client::Send(Prepared prepared, std::string_view token,
                                   ReplyLogging logging) {
  Expected<http::Request> request = Ready(prepared, token);
  if (!request) return Fail(std::move(request.error()));
  Expected<std::string> reply = exchange_.Send(*request);
  request->body = std::string();  // the reply is read without it
  return Finish(prepared.payload_, request->url, std::move(reply), logging);
}

void Client::SendAsync(http::AsyncExchange& exchange, Prepared prepared, std::string_view token,
                       SendDone done, ReplyLogging logging) {
  Expected<http::Request> request = Ready(prepared, token);
  if (!request) return done(Fail(std::move(request.error())));
  std::string url = request->url;
  // The exchange holds the request, its body included, until it is over.
  exchange.Start(
      std::move(*request),
      [this, payload = prepared.payload_, url = std::move(url), logging, done = std::move(done)](
          Expected<std::string> reply) { done(Finish(payload, url, std::move(reply), logging)); });
}

Expected<std::string> Client::Finish(const json::Shape* payload, const std::string& url,
                                     Expected<std::string> reply, ReplyLogging logging) {
  last_call = {id_, std::nullopt};
  if (!reply) {
    log::Line(kLogRequestFailed, {{"url", url}, {"error", reply.error().text}});
    return reply;
  }

  // One failure line: the message, the url unless told otherwise, the error
  // and, unless the caller keeps the reply out, the reply body.
  const bool hide_reply = logging == ReplyLogging::kWithoutBody;
  auto log_failure = [&](std::string_view message, bool with_url, std::string_view error) {
    std::vector<log::LogField> fields;
    if (with_url) fields.emplace_back("url", url);
    fields.emplace_back("error", error);
    if (!hide_reply) fields.emplace_back("response", *reply);
    log::Line(message, fields);
  };

  Expected<BaseResp> envelope = ParseEnvelope(*reply);
  if (!envelope) {
    const std::string& error = hide_reply ? kHiddenUnparsable : envelope.error().text;
    log_failure(kLogUnparsable, false, error);
    return Fail(error);
  }
  if (envelope->Code != 0) {
    last_call.refusal = Refusal{envelope->Code, envelope->Message};
    log_failure(kLogApiError, true, envelope->Message);
    return Fail(std::move(envelope->Message));
  }
  const json::NumberText numbers =
      hide_reply ? json::NumberText::kUnquoted : json::NumberText::kQuoted;
  if (auto fits = envelope->ParseData(payload, numbers); !fits) {
    log_failure(kLogUnparsable, true, hide_reply ? kHiddenMisfit : fits.error().text);
    return Fail(fits.error());
  }
  return reply;
}

}  // namespace orvane::openapi
