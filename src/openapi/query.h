#pragma once
// Query strings: how a call's arguments travel on a GET.

#include <cstddef>
#include <optional>
#include <string>

#include "json/json.h"

namespace orvane::openapi {

// The text form of a JSON value: null gives "", a string itself, an integer
// its exact digits (of any length; -0 stays -0), another number its shortest
// round-trip decimal in plain notation (1e21 gives 1 and 21 zeros, 1e-7 gives
// 0.0000001), a boolean "true"/"false", an array or object its compact JSON
// text (number literals in it as they came).
std::string StrVal(const Json& value);

// The query string of |params| (without "?"): keys in byte order, empty
// strings left out, null as "key=", keys and values percent-encoded (every
// byte but ASCII letters, digits and "-._~").
std::string QueryString(const std::optional<Json>& params);

// Appends QueryString(|params|) to |out| unless |out| would grow past |limit|
// bytes: then it stops early and returns false, |out| holding a partial text
// no longer than a few times |limit|.
bool AppendQuery(const std::optional<Json>& params, size_t limit, std::string* out);

}  // namespace orvane::openapi
