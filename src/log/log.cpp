#include "log/log.h"

#include <algorithm>
#include <string>

#include "json/utf8.h"
#include "json/writer.h"
#include "platform/platform.h"

namespace orvane::log {

void Line(std::string_view message) { Line(message, std::span<const LogField>()); }

void Line(std::string_view message, std::initializer_list<LogField> fields) {
  Line(message, std::span<const LogField>(fields.begin(), fields.size()));
}

namespace {

// The marker put where a text was cut.
std::string CutMarker(size_t left_out) {
  return "…[" + std::to_string(left_out) + " bytes left out]";
}

// Appends |message| to |line|, cut to kMaxMessageBytes.
void AppendMessage(std::string_view message, std::string* line) {
  if (message.size() <= kMaxMessageBytes) {
    line->append(message);
    return;
  }
  const size_t kept = utf8::BoundaryBefore(message, kMaxMessageBytes - 32);
  line->append(message.substr(0, kept));
  *line += CutMarker(message.size() - kept);
}

// Appends |value| as a quoted JSON string of at most |budget| bytes.
void AppendValue(std::string_view value, size_t budget, std::string* line) {
  if (json::WrittenStringSize(value) <= budget) {
    json::WriteString(value, line);
    return;
  }
  // The marker is ASCII but for its first character (3 bytes), and holds at
  // most 20 digits: 2 quotes and 40 bytes leave room for it.
  const size_t kept = json::WrittenPrefix(value, budget > 42 ? budget - 42 : 0);
  std::string cut(value.substr(0, kept));
  cut += CutMarker(value.size() - kept);
  json::WriteString(cut, line);
}

}  // namespace

void Line(std::string_view message, std::span<const LogField> fields) {
  std::string line;
  line.reserve(64 + std::min(message.size(), kMaxMessageBytes));
  line += platform::LocalTimePrefix();
  AppendMessage(message, &line);
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& [name, value] = fields[i];
    line.push_back(' ');
    line.append(name.substr(0, 64));
    line.push_back('=');
    // What is left of the line, shared with the fields still to come, each
    // of which needs room for its " name=" too.
    const size_t room = kMaxLineBytes - 1 - std::min(kMaxLineBytes - 1, line.size());
    const size_t share = room / (fields.size() - i);
    AppendValue(value, std::min(kMaxFieldBytes, share > 66 ? share - 66 : 0), &line);
  }
  line.push_back('\n');
  platform::WriteStderr(line);
}

void Plain(std::string_view text) {
  std::string line;
  AppendMessage(text, &line);
  line.push_back('\n');
  platform::WriteStderr(line);
}

}  // namespace orvane::log
