#pragma once
// URL handling that needs a real URL parser: joining the Open API's base URL
// with an endpoint path, and comparing origins for the redirect policy.

#include <string>
#include <string_view>

#include "result.h"

namespace orvane::http {

// Joins the base URL and an endpoint path: the paths are joined with one "/"
// and cleaned, a trailing "/" of |path| is kept. Fails when |base| does not
// parse, with `parse "BASE": why`.
Expected<std::string> JoinUrl(std::string_view base, std::string_view path);

// Whether |a| and |b| have one origin: the same scheme, host and port, with
// letter case ignored and a default port equal to none. A URL that does not
// parse has no origin in common with any.
bool SameOrigin(std::string_view a, std::string_view b);

}  // namespace orvane::http
