#pragma once
// Hexadecimal digits, as URLs, IPv6 addresses and percent escapes write them.

namespace orvane::text {

// The value of the hex digit |c| (either case), or -1 when it is none.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace orvane::text
