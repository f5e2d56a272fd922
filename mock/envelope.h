#pragma once
// The reply envelope of the sandbox Open API: {"code","msg","data","trace_id"}.
// A handler produces an Outcome (data, or a fault with a non-zero code and a
// message); the envelope text and the HTTP status are derived from it.

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace orvane::mock {

// Result codes. 0 is success; the thousands tell the class of a refusal and
// give the HTTP status (HttpStatusFor).
enum ResultCode : int {
  kCodeOk = 0,
  kCodeMalformed = 40000,         // the body is not a JSON object
  kCodeBadToken = 40001,          // access_token missing, unknown or expired
  kCodeBadCredentials = 40002,    // app_id / secret_key refused
  kCodeMissingParameter = 40003,  // a required parameter is absent or empty
  kCodeInvalidParameter = 40004,  // a parameter has the wrong type or value
  kCodeLimit = 40300,             // an account limit is reached
  kCodeStorageFull = 40301,       // the sandbox keeps as many bytes as it may
  kCodeNotFound = 40400,          // no such endpoint or entity
  kCodeMethodNotAllowed = 40500,  // the endpoint exists under another method
  kCodeInternal = 50000,          // the sandbox failed
};

// A refusal: a non-zero code and the message shown to the caller.
struct Fault {
  int code = kCodeInternal;
  std::string msg;
};

using MaybeFault = std::optional<Fault>;

// What a handler gives: |data| on success, else |fault|.
struct Outcome {
  MaybeFault fault;
  Json data;
};

inline Outcome Ok(Json data) { return Outcome{std::nullopt, std::move(data)}; }
inline Outcome Refuse(Fault fault) { return Outcome{std::move(fault), nullptr}; }
inline Outcome Refuse(int code, std::string msg) { return Refuse(Fault{code, std::move(msg)}); }

// The envelope text: on success {"code":0,"data":...,"msg":"success","trace_id":...},
// on a refusal {"code":N,"data":null,"msg":...,"trace_id":...}.
std::string EnvelopeText(const Outcome& outcome, std::string_view trace_id);

// The HTTP status that goes with a result code: 200 for success, 400, 401,
// 403, 404, 405 for the refusals of those classes, 500 otherwise.
int HttpStatusFor(int code);

}  // namespace orvane::mock
