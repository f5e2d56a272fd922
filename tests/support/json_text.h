#pragma once
// Parsing in tests: the reader's outcome in the form assertions compare most
// easily, the error text or nothing.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/reader.h"
#include "json/shape.h"
#include "json/writer.h"

namespace orvane::testing {

// Parses |text| into |*out|: nullopt when it parsed, else the reader's error.
inline std::optional<std::string> ParseInto(std::string_view text, Json* out) {
  auto parsed = json::Parse(text);
  if (!parsed) return parsed.error().text;
  *out = std::move(*parsed);
  return std::nullopt;
}

// |text| parsed, for text a test knows to be valid: a failure to parse fails
// the test (and gives null).
inline Json Parsed(std::string_view text) {
  Json v;
  EXPECT_EQ(ParseInto(text, &v), std::nullopt) << text;
  return v;
}

// |text| parsed and written again.
inline std::string RoundTrip(std::string_view text) { return json::Write(Parsed(text)); }

// Why |value| does not fit |shape|, or nullopt when it does.
inline std::optional<std::string> Misfit(const Json& value, const json::Shape& shape) {
  auto fits = json::Check(value, shape);
  if (!fits) return fits.error().text;
  return std::nullopt;
}

}  // namespace orvane::testing
