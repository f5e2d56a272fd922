/*
 * Gives the JSON shape of an access token: a string and a 64-bit integer, each under its own key.
 */
#include "payload/token.h"

namespace orvane::payload {

const json::Shape GetAccessTokenData =
    json::Record("GetAccessTokenData", {
                                           {"AccessToken", "access_token", &json::kStringShape},
                                           {"ExpireIn", "expire_in", &json::kInt64Shape},
                                       });

}  // namespace orvane::payload
