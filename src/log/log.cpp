#include "log/log.h"

#include <ctime>
#include <string>

#include "json/writer.h"
#include "platform/platform.h"

namespace orvane::log {
namespace {

void AppendTimePrefix(std::string* out) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  out->append(buf, n);
}

}  // namespace

void Line(std::string_view message) { Line(message, std::span<const LogField>()); }

void Line(std::string_view message, std::initializer_list<LogField> fields) {
  Line(message, std::span<const LogField>(fields.begin(), fields.size()));
}

void Line(std::string_view message, std::span<const LogField> fields) {
  std::string line;
  line.reserve(64 + message.size());
  AppendTimePrefix(&line);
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
