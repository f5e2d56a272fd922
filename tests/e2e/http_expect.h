#pragma once
// What the HTTP end-to-end tests look for in answers and in the log.

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/json_text.h"

namespace orvane::testing {

inline constexpr char kBase[] = "http://127.0.0.1:8012";
inline constexpr char kRequestFailed[] = "Orvane接口-请求接口失败";
inline constexpr char kUnparsable[] = "Orvane接口-解析接口返回失败";
inline constexpr char kApiError[] = "Orvane接口-接口返回错误";

// The message of a JSON-RPC error answer, or nullopt when |answer| is not one.
inline std::optional<std::string> ErrorMessage(const std::string& answer) {
  Json doc;
  if (orvane::testing::ParseInto(answer, &doc) || !doc.contains("error")) return std::nullopt;
  return doc["error"].value("message", "");
}

// A log line as written: the message and its fields, each value quoted.
inline std::string LogText(const std::string& message,
                           const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string line = message;
  for (const auto& [name, value] : fields) {
    line += ' ' + name + '=';
    json::WriteString(value, &line);
  }
  return line;
}

// The log lines of |err| that hold |message|, without their time prefix;
// a line without a well-formed prefix is kept whole, so it fails comparisons.
inline std::vector<std::string> LogLines(const std::string& err, const std::string& message) {
  static const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    if (line.find(message) != std::string::npos) {
      std::smatch m;
      out.push_back(std::regex_search(line, m, kPrefix) ? m.suffix().str() : line);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace orvane::testing
