#pragma once
// Log lines on standard error: "YYYY/MM/DD HH:MM:SS " in local time, the
// message, then any named fields. Each line is written with one write and is
// at most kMaxLineBytes long: a longer message or field value is cut, at a
// character's end, and "…[N bytes left out]" marks the cut.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

namespace orvane::log {

// The longest log line, line feed included.
inline constexpr size_t kMaxLineBytes = size_t{16} << 10;
// The most bytes that a message, or a field's quoted value, takes in a line.
inline constexpr size_t kMaxMessageBytes = size_t{4} << 10;
inline constexpr size_t kMaxFieldBytes = size_t{3} << 10;

using LogField = std::pair<std::string_view, std::string_view>;

// Writes "<time> <message>" and a line feed.
void Line(std::string_view message);

// Writes "<time> <message> name=value ...", each value as a quoted JSON
// string so that a body with line breaks stays on one line. Values share
// what room the line has left when there are more than three.
void Line(std::string_view message, std::initializer_list<LogField> fields);
// The same with a field list built at run time.
void Line(std::string_view message, std::span<const LogField> fields);

// Writes |text| and a line feed with no time prefix.
void Plain(std::string_view text);

}  // namespace orvane::log
