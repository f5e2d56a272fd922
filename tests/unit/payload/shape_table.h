#pragma once
// The payload tests' one check: a table of "data" values, each with the
// checker's verdict on it against one payload shape.

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "json/shape.h"
#include "support/json_text.h"

namespace orvane::payload {

struct ShapeCase {
  const char* data;   // the envelope's "data", as JSON text
  const char* error;  // the checker's error; nullptr: the data fits
};

inline void ExpectVerdicts(const json::Shape& shape, std::initializer_list<ShapeCase> cases) {
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.data);
    const std::optional<std::string> expected =
        c.error ? std::optional<std::string>(c.error) : std::nullopt;
    EXPECT_EQ(testing::Misfit(testing::Parsed(c.data), shape), expected);
  }
}

}  // namespace orvane::payload
