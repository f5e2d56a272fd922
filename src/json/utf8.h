#pragma once
// UTF-8 helpers shared by the reader and the writer.

#include <string>
#include <string_view>

namespace orvane::utf8 {

// Length of the valid UTF-8 sequence that starts at |i| (1 to 4), or 0 when
// the bytes there are not one.
size_t SequenceLength(std::string_view text, size_t i);

// The largest length not above |n| (nor |text|'s size) at which |text| can
// be cut without splitting a UTF-8 sequence.
size_t BoundaryBefore(std::string_view text, size_t n);

// True when |text| is valid UTF-8 (no surrogates, no overlong forms).
bool IsValid(std::string_view text);

// |text| with every byte that does not start a valid sequence replaced by
// U+FFFD (one replacement per byte).
std::string Sanitize(std::string_view text);

}  // namespace orvane::utf8
