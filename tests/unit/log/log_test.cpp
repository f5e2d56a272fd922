// Log lines as they reach standard error: the time prefix, the message, the
// fields in order with their values as JSON strings, and the cuts that keep a
// line within its bounds.

#include "log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "json/utf8.h"
#include "support/temp_files.h"

namespace orvane::log {
namespace {

// What |write| wrote to standard error (fd 2, sent to a temporary file for
// the call).
template <typename Fn>
std::string Captured(Fn write) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/stderr";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(file, 0);
  const int saved = dup(STDERR_FILENO);
  EXPECT_GE(saved, 0);
  EXPECT_EQ(dup2(file, STDERR_FILENO), STDERR_FILENO);
  write();
  EXPECT_EQ(dup2(saved, STDERR_FILENO), STDERR_FILENO);
  close(saved);
  close(file);
  return testing::ReadFile(path);
}

const std::regex kTimePrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
constexpr size_t kTimePrefixBytes = 20;

TEST(LogLine, TimeMessageAndFieldsInOrder) {
  const struct {
    const char* name;
    std::string message;
    std::vector<LogField> fields;
    std::string after_time;  // the line after its time prefix
  } cases[] = {
      {"a message alone", "started", {}, "started\n"},
      {"fields in the order given",
       "Orvane接口-请求接口失败",
       {{"url", "http://127.0.0.1:8012/open/v1/video?id=1"}, {"error", "boom"}, {"a", ""}},
       "Orvane接口-请求接口失败 url=\"http://127.0.0.1:8012/open/v1/video?id=1\" error=\"boom\" "
       "a=\"\"\n"},
      {"values quoted as JSON strings, line breaks escaped",
       "m",
       {{"response", "{\"code\":1,\n\"msg\":\"x\\y\"}\r\n"}},
       "m response=\"{\\\"code\\\":1,\\n\\\"msg\\\":\\\"x\\\\y\\\"}\\r\\n\"\n"},
      {"a message is not quoted", "a \"b\"", {{"k", "v"}}, "a \"b\" k=\"v\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = Captured([&] { Line(c.message, c.fields); });
    ASSERT_TRUE(std::regex_search(line, kTimePrefix)) << line;
    EXPECT_EQ(line.substr(kTimePrefixBytes), c.after_time);
  }
  const std::string plain = Captured([] { Line("no fields"); });
  ASSERT_TRUE(std::regex_search(plain, kTimePrefix)) << plain;
  EXPECT_EQ(plain.substr(kTimePrefixBytes), "no fields\n");
}

// The kept part and the count of a cut text "<kept>…[N bytes left out]":
// the kept part must be where |whole| starts, and N what is left of it.
void ExpectCut(const std::string& shown, const std::string& whole) {
  static const std::regex kMarker(R"(^([\s\S]*)…\[(\d+) bytes left out\]$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(shown, m, kMarker)) << shown.substr(0, 80);
  const std::string kept = m[1];
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(whole.compare(0, kept.size(), kept), 0);
  EXPECT_EQ(std::stoul(m[2]), whole.size() - kept.size());
}

TEST(LogLine, LongTextsAreCutWithAMarker) {
  // A message over its bound, cut at a character's end.
  std::string message;
  while (message.size() < kMaxMessageBytes + 100) message += "日志";
  std::string line = Captured([&] { Line(message, {{"k", "v"}}); });
  ASSERT_TRUE(std::regex_search(line, kTimePrefix)) << line.substr(0, 80);
  const size_t fields = line.rfind(" k=\"v\"\n");
  ASSERT_NE(fields, std::string::npos);
  const std::string shown_message = line.substr(kTimePrefixBytes, fields - kTimePrefixBytes);
  EXPECT_LE(shown_message.size(), kMaxMessageBytes);
  ExpectCut(shown_message, message);
  EXPECT_TRUE(utf8::IsValid(line));

  // A field value over its bound: still one quoted JSON string, cut inside.
  std::string value;
  while (value.size() < kMaxFieldBytes + 100) value += "é\"";
  line = Captured([&] { Line("m", {{"response", value}, {"after", "x"}}); });
  const std::string head = "m response=\"";
  ASSERT_EQ(line.compare(kTimePrefixBytes, head.size(), head), 0) << line.substr(0, 80);
  const size_t end = line.rfind("\" after=\"x\"\n");
  ASSERT_NE(end, std::string::npos);
  const size_t start = kTimePrefixBytes + head.size() - 1;  // the opening quote
  EXPECT_LE(end + 1 - start, kMaxFieldBytes);
  std::string shown;  // the value with its escapes undone
  for (size_t i = start + 1; i < end; ++i) {
    if (line[i] == '\\') ++i;
    shown += line[i];
  }
  ExpectCut(shown, value);
  EXPECT_TRUE(utf8::IsValid(line));
}

TEST(LogLine, ALineStaysWithinItsCap) {
  // Eight fields each at their own bound: together they would pass the line's cap.
  const std::string value(2 * kMaxFieldBytes, 'v');
  const std::vector<std::string> names = {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8"};
  std::vector<LogField> fields;
  for (const std::string& name : names) fields.emplace_back(name, value);
  const std::string line = Captured([&] { Line("m", fields); });
  ASSERT_TRUE(std::regex_search(line, kTimePrefix)) << line.substr(0, 80);
  EXPECT_LE(line.size(), kMaxLineBytes);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // Every field is there, in order, each value cut with its marker.
  static const std::regex kField(R"re( (f\d)="(v+)…\[(\d+) bytes left out\]")re");
  size_t seen = 0;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), kField);
       it != std::sregex_iterator(); ++it, ++seen) {
    ASSERT_LT(seen, names.size());
    EXPECT_EQ((*it)[1], names[seen]);
    EXPECT_EQ((*it)[2].length() + std::stoul((*it)[3]), value.size());
  }
  EXPECT_EQ(seen, names.size());
}

}  // namespace
}  // namespace orvane::log
