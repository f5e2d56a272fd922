/*
 * Turns a handler's outcome into the reply text and maps a result code to an HTTP status. The two
 * are separate calls, so the caller must take both from the same outcome.
 */
#include "envelope.h"

#include "json/writer.h"

namespace orvane::mock {

std::string EnvelopeText(const Outcome& outcome, std::string_view trace_id) {
  Json envelope = Json::object();
  // A fault wins: data is then null whatever the outcome holds.
  if (outcome.fault) {
    envelope["code"] = outcome.fault->code;
    envelope["msg"] = outcome.fault->msg;
    envelope["data"] = nullptr;
  } else {
    envelope["code"] = 0;
    envelope["msg"] = "success";
    envelope["data"] = outcome.data;
  }
  envelope["trace_id"] = std::string(trace_id);
  return json::Write(envelope);
}

int HttpStatusFor(int code) {
  switch (code) {
    case kCodeOk:
      return 200;
    case kCodeMalformed:
    case kCodeMissingParameter:
    case kCodeInvalidParameter:
      return 400;
    case kCodeBadToken:
    case kCodeBadCredentials:
      return 401;
    case kCodeLimit:
    case kCodeStorageFull:
      return 403;
    case kCodeNotFound:
      return 404;
    case kCodeMethodNotAllowed:
      return 405;
    // Takes kCodeInternal and any code not listed above.
    default:
      return 500;
  }
}

}  // namespace orvane::mock
