#pragma once
// The validity rules of request header names and values, shared by every
// platform's exchange (CanonicalHeaderKey, declared in exchange.h, lives
// beside them).

#include <string_view>

namespace orvane::http {

// True when |name| is a non-empty run of the characters allowed in a header
// name (the token characters of HTTP).
bool IsValidHeaderName(std::string_view name);

// True when |value| cannot break the header line it travels in: no CR, LF or
// NUL.
bool IsValidHeaderValue(std::string_view value);

}  // namespace orvane::http
