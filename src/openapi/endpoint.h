#pragma once
// One Open API endpoint, as the tool tables declare it.

#include "http/exchange.h"
#include "json/shape.h"

namespace orvane::openapi {

// Where a call's arguments travel.
enum class Arguments {
  kNone,      // nowhere: the URL ends in an empty query and there is no body
  kQuery,     // in the URL's query (the URL ends in '?' when there are none)
  kJsonBody,  // as the JSON body ("null" when there are none)
};

struct Endpoint {
  http::Method method;
  const char* path;            // below the base URL
  Arguments arguments;         // where the call's arguments travel
  const json::Shape* payload;  // what the envelope's "data" must fit; null: anything
};

}  // namespace orvane::openapi
