#pragma once
// Log lines on standard error: "YYYY/MM/DD HH:MM:SS " in local time, the
// message, then any named fields. Each line is written with one write.

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

namespace orvane::log {

using LogField = std::pair<std::string_view, std::string_view>;

// Writes "<time> <message>" and a line feed.
void Line(std::string_view message);

// Writes "<time> <message> name=value ...", each value as a quoted JSON
// string so that a body with line breaks stays on one line.
void Line(std::string_view message, std::initializer_list<LogField> fields);
// The same with a field list built at run time.
void Line(std::string_view message, std::span<const LogField> fields);

// Writes |text| and a line feed with no time prefix.
void Plain(std::string_view text);

}  // namespace orvane::log
