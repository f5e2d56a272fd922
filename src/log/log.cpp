#include "log/log.h"

#include <string>

#include "json/writer.h"
#include "platform/platform.h"

namespace orvane::log {

void Line(std::string_view message) { Line(message, std::span<const LogField>()); }

void Line(std::string_view message, std::initializer_list<LogField> fields) {
  Line(message, std::span<const LogField>(fields.begin(), fields.size()));
}

void Line(std::string_view message, std::span<const LogField> fields) {
  std::string line;
  line.reserve(64 + message.size());
  line += platform::LocalTimePrefix();
  line.append(message);
  for (const auto& [name, value] : fields) {
    line.push_back(' ');
    line.append(name);
    line.push_back('=');
    json::WriteString(value, &line);
  }
  line.push_back('\n');
  platform::WriteStderr(line);
}

void Plain(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  platform::WriteStderr(line);
}

}  // namespace orvane::log
