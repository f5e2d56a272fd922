#pragma once
// The rules every platform's exchange follows alike: the validity of request
// header names and values, which responses are redirects and what method
// the next hop uses, and the form of a failure. (CanonicalHeaderKey and
// MethodName, declared in exchange.h, live beside them.)

#include <string>
#include <string_view>

#include "http/exchange.h"

namespace orvane::http {

// True when |name| is a non-empty run of the characters allowed in a header
// name (the token characters of HTTP).
bool IsValidHeaderName(std::string_view name);

// True when |value| cannot break the header line it travels in: no CR, LF or
// NUL.
bool IsValidHeaderValue(std::string_view value);

// The canonical name (CanonicalHeaderKey) under which the header |name| with
// |value| is sent, or why it cannot be sent: `invalid header field name
// "NAME"` or `invalid header field value for "NAME"`.
Expected<std::string> SendableHeaderName(std::string_view name, std::string_view value);

// True when a response with |status| is a redirect to follow: a 3xx other
// than 304, which names no new place.
bool IsRedirectStatus(long status);

// The method of the hop after a redirect with |status|: 301, 302 and 303 turn
// a POST into a bodiless GET; every other redirect repeats |method|.
Method MethodAfterRedirect(long status, Method method);

// The error form of every exchange failure: `METHOD "URL": what`.
std::string DescribeFailure(std::string_view method, std::string_view url, std::string_view what);

}  // namespace orvane::http
