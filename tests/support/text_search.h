#pragma once
// Looking for a piece of text in an answer or a log.

#include <string_view>

namespace orvane::testing {

// Whether |text| holds |part| anywhere.
inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace orvane::testing
