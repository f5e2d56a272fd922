#pragma once
// Reading the parameters of one request. A POST carries a JSON object in its
// body, a GET carries its parameters in the query; both end up as one JSON
// object, and the readers below take what a handler needs from it, refusing
// absent or ill-typed values with a fault that names the parameter.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "envelope.h"
#include "json/json.h"

namespace orvane::mock {

// Parses a POST body into |params|. An empty body and the literal null count as
// no parameters ({}). Anything that is not one JSON object is refused with
// kCodeMalformed and a message beginning "malformed JSON body".
MaybeFault ParseBody(std::string_view body, Json* params);

// The query parameters as an object of strings; a repeated key keeps its first value.
Json QueryParams(const std::multimap<std::string, std::string>& query);

// In the readers below |label| names the parameter in messages (for nested
// objects, e.g. "person.id"); empty means |key|. An absent parameter and a
// null one are the same thing.

// A required string that is not empty.
MaybeFault RequireString(const Json& params, std::string_view key, std::string* out,
                         std::string_view label = {});

// An optional string; |*out| is left alone when absent.
MaybeFault OptionalString(const Json& params, std::string_view key, std::string* out,
                          std::string_view label = {});

// A required JSON object; |*out| points into |params|.
MaybeFault RequireObject(const Json& params, std::string_view key, const Json** out,
                         std::string_view label = {});

// An optional number within [min, max]; a query's decimal text counts as a
// number. |*out| is left alone when absent.
MaybeFault OptionalNumber(const Json& params, std::string_view key, double min, double max,
                          double* out, std::string_view label = {});

// An optional whole number within [min, max] (1 and 1.0 alike; a query's
// digits count). |*out| is left alone when absent.
MaybeFault OptionalInteger(const Json& params, std::string_view key, int64_t min, int64_t max,
                           int64_t* out, std::string_view label = {});

// An optional boolean; |*out| is left alone when absent.
MaybeFault OptionalBool(const Json& params, std::string_view key, bool* out,
                        std::string_view label = {});

// An optional string that must be one of |allowed|; |*out| is left alone when absent.
MaybeFault OptionalEnum(const Json& params, std::string_view key,
                        std::initializer_list<std::string_view> allowed, std::string* out,
                        std::string_view label = {});

// A required non-empty list of non-empty strings.
MaybeFault RequireStringList(const Json& params, std::string_view key,
                             std::vector<std::string>* out, std::string_view label = {});

// A required http:// or https:// address.
MaybeFault RequireUrl(const Json& params, std::string_view key, std::string* out,
                      std::string_view label = {});

// An optional nested object; |*out| is null when it is absent.
MaybeFault OptionalObject(const Json& params, std::string_view key, const Json** out,
                          std::string_view label);

// Value rules for the members of one nested object, checked as a table.
struct NumberRule {
  const char* key;
  double min;
  double max;
};
struct TypeRule {
  const char* key;
  enum { kString, kBool } type;
};

// Checks the optional members of |object| named by the rules; |prefix| names
// the object in messages (empty for the top level).
MaybeFault CheckMembers(const Json& object, std::string_view prefix,
                        std::initializer_list<NumberRule> numbers,
                        std::initializer_list<TypeRule> others);

// Refuses a text parameter longer than |max| bytes.
MaybeFault AtMostBytes(const std::string& value, size_t max, std::string_view label);

// Faults with the sandbox's wording.
Fault MissingParameter(std::string_view label);
Fault InvalidParameter(std::string_view label, std::string_view expectation);

}  // namespace orvane::mock
