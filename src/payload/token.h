#pragma once
// The record of an access token.

#include "json/shape.h"

namespace orvane::payload {

// The token: "access_token" and "expire_in" (Unix time in seconds).
extern const json::Shape GetAccessTokenData;

}  // namespace orvane::payload
