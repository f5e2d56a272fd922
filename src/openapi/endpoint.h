#pragma once
// One Open API endpoint, as the tool tables declare it.

#include "http/exchange.h"
#include "json/shape.h"

namespace orvane::openapi {

struct Endpoint {
  http::Method method;
  const char* path;            // below the base URL
  bool sends_arguments;        // the call's arguments travel (JSON body, or query)
  const json::Shape* payload;  // what the envelope's "data" must fit; null: anything
};

}  // namespace orvane::openapi
