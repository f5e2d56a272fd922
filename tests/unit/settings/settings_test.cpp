// The settings from the environment: the base URL that ENV selects, and the
// secret from APP_SECRET or the file APP_SECRET_FILE names.

#include "settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_files.h"

namespace orvane::settings {
namespace {

// The hosts the build gives the server (tests/CMakeLists.txt passes the same).
constexpr char kProduction[] = "https://" ORVANE_PRODUCTION_HOST "/api";
// Neighbouring literals are joined at compile time, so the host macro must expand to a string
// literal. This URL ends in a slash and the production one does not; the comparisons below are
// exact.
constexpr char kTest[] = "https://" ORVANE_TEST_HOST "/";

// Only the exact words "test" and "local" leave production. Another letter case or a stray space,
// as in "TEST" or "local ", selects the production URL, just as an empty value does.
TEST(Settings, EnvSelectsTheBaseUrlExactly) {
  const struct {
    const char* env;
    const char* base_url;
  } cases[] = {
      {"test", kTest},        {"local", "http://127.0.0.1:8012/"},
      {"", kProduction},      {"production", kProduction},
      {"TEST", kProduction},  {"Local", kProduction},
      {" test", kProduction}, {"local ", kProduction},
  };
  for (const auto& c : cases) {
    // The quotes make leading and trailing spaces visible in a failure message.
    SCOPED_TRACE(std::string("ENV=\"") + c.env + "\"");
    EXPECT_EQ(BaseUrlFor(c.env), c.base_url);
  }
}

// Sets the variables the settings read for the test's duration, and puts
// back what they were.
class SettingsEnvTest : public ::testing::Test {
 protected:
  // The index of a name here is also the index of its old value in saved_. A variable that the
  // settings start to read has to be added to this list, or the surrounding environment leaks into
  // the tests.
  static constexpr const char* kNames[] = {"ENV", "APP_ID", "APP_SECRET", "APP_SECRET_FILE",
                                           "SOURCE_DIR"};
  SettingsEnvTest() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      // The value is copied into a string before unsetenv, since getenv's pointer need not stay
      // valid after the environment changes.
      if (const char* v = getenv(kNames[i])) saved_[i] = v;
      unsetenv(kNames[i]);
    }
  }
  ~SettingsEnvTest() override {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      // A variable that was set but empty is put back as empty; only one that did not exist is
      // removed again.
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  std::optional<std::string> saved_[std::size(kNames)];
  // Here testing means orvane::testing, found before the global namespace, which is why the
  // fixture's base class is written as ::testing::Test.
  testing::TempDir dir_;
};

TEST_F(SettingsEnvTest, EveryVariableIsRead) {
  // The fixture has cleared all five variables, so this reads the defaults: no secret is reported
  // as kNone with an empty error, not as a failure.
  Settings s = FromEnvironment();
  EXPECT_EQ(s.env, "");
  EXPECT_EQ(s.base_url, kProduction);
  EXPECT_EQ(s.app_id, "");
  EXPECT_EQ(s.app_secret, "");
  EXPECT_EQ(s.secret_source, SecretSource::kNone);
  EXPECT_EQ(s.secret_file, "");
  EXPECT_EQ(s.secret_error, "");
  EXPECT_EQ(s.source_dir, "");

  Set("ENV", "local");
  Set("APP_ID", "app-1");
  Set("APP_SECRET", "secret-1");
  Set("SOURCE_DIR", "/some/dir");
  s = FromEnvironment();
  EXPECT_EQ(s.env, "local");
  EXPECT_EQ(s.base_url, "http://127.0.0.1:8012/");
  EXPECT_EQ(s.app_id, "app-1");
  EXPECT_EQ(s.app_secret, "secret-1");
  EXPECT_EQ(s.secret_source, SecretSource::kVariable);
  EXPECT_EQ(s.secret_error, "");
  EXPECT_EQ(s.source_dir, "/some/dir");
}

// A secret file loses its trailing CR and LF bytes and nothing else: " a\r\nb \n" keeps its spaces
// and the inner break. A file that cannot be read or holds nothing leaves the secret empty, with
// source kFile and a reason in secret_error.
TEST_F(SettingsEnvTest, TheSecretFile) {
  const std::string file = dir_.path() + "/secret";
  const std::string missing = dir_.path() + "/missing";
  const struct {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    const char* app_secret;              // APP_SECRET, or nullptr: unset
    std::string secret;
    SecretSource source;
    std::string error;
  } cases[] = {
      {"trailing CR LF cut", "s3cret\r\n", nullptr, "s3cret", SecretSource::kFile, ""},
      {"every trailing CR and LF cut", "s3cret\n\r\n\r", nullptr, "s3cret", SecretSource::kFile,
       ""},
      {"inner line breaks kept", " a\r\nb \n", nullptr, " a\r\nb ", SecretSource::kFile, ""},
      {"no line feed", "s3cret", nullptr, "s3cret", SecretSource::kFile, ""},
      {"a missing file", std::nullopt, nullptr, "", SecretSource::kFile,
       "APP_SECRET_FILE cannot be read: open " + missing + ": no such file or directory"},
      {"an empty file", "", nullptr, "", SecretSource::kFile,
       "APP_SECRET_FILE holds no secret: " + file + " is empty"},
      {"only line breaks", "\r\n", nullptr, "", SecretSource::kFile,
       "APP_SECRET_FILE holds no secret: " + file + " is empty"},
      {"both set: APP_SECRET wins, the file is not read", std::nullopt, "from-variable",
       "from-variable", SecretSource::kVariable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one folder, so the file of the row before has to go first.
    std::filesystem::remove(file);
    // A row without content names a path that is never created. In the last row this shows that
    // the file is not read when APP_SECRET is set: reading it would leave an error.
    const std::string& named = c.content ? file : missing;
    if (c.content) testing::WriteFile(file, *c.content);
    Set("APP_SECRET_FILE", named);
    if (c.app_secret) {
      Set("APP_SECRET", c.app_secret);
    } else {
      // The environment outlives a row, so a secret set by an earlier one would win over the file.
      unsetenv("APP_SECRET");
    }
    const Settings s = FromEnvironment();
    EXPECT_EQ(s.app_secret, c.secret);
    EXPECT_EQ(s.secret_source, c.source);
    // The file's name is reported even when APP_SECRET supplied the secret.
    EXPECT_EQ(s.secret_file, named);
    EXPECT_EQ(s.secret_error, c.error);
  }
}

}  // namespace
}  // namespace orvane::settings
