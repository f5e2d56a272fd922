#pragma once
// The body of a successful token reply, as the Open API gives it: for the
// loopback stub and the in-process fakes alike.

#include <string>

namespace orvane::testing {

// A successful token reply body: |token|, expiring at |expire_in| (seconds
// since the epoch).
std::string TokenReply(const std::string& token, long long expire_in);

}  // namespace orvane::testing
