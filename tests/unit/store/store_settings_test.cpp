#include "store/store_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "support/temp_files.h"

namespace orvane::store {
namespace {

using orvane::testing::TempDir;
using orvane::testing::WriteFile;

TEST(StoreSettings, FileStoreWhenUnsetOrFile) {
  for (const char* value : {"", "file"}) {
    auto settings = ParseStoreValue(value);
    ASSERT_TRUE(settings) << value << ": " << settings.error().text;
    EXPECT_EQ(settings->kind, StoreKind::kFile) << value;
  }
}

TEST(StoreSettings, RedisUrlsRead) {
  struct Case {
    const char* value;
    const char* host;
    uint16_t port;
    int database;
    std::string password;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6379", "127.0.0.1", 6379, 0, ""},
      {"redis://redis.internal:1/15", "redis.internal", 1, 15, ""},
      {"redis://:s3cret@localhost:65535/0", "localhost", 65535, 0, "s3cret"},
      // '@', '/' and ':' in the password; the host follows the last '@'.
      {"redis://:a@b/c:d@h:7000/2", "h", 7000, 2, "a@b/c:d"},
      {"redis://:p%40ss%2Fw%3a@h:7000", "h", 7000, 0, "p@ss/w:"},
      {"redis://[::1]:6380/3", "::1", 6380, 3, ""},
      {"redis://:pw@[::1]:6380", "::1", 6380, 0, "pw"},
  };
  for (const Case& c : cases) {
    auto settings = ParseStoreValue(c.value);
    ASSERT_TRUE(settings) << c.value << ": " << settings.error().text;
    EXPECT_EQ(settings->kind, StoreKind::kRedis) << c.value;
    EXPECT_EQ(settings->redis.host, c.host) << c.value;
    EXPECT_EQ(settings->redis.port, c.port) << c.value;
    EXPECT_EQ(settings->redis.database, c.database) << c.value;
    EXPECT_EQ(settings->redis.password, c.password) << c.value;
  }
}

// Every refusal says what is wrong and never quotes the password.
TEST(StoreSettings, BadValuesRefusedWithoutThePassword) {
  struct Case {
    std::string value;
    const char* says;
  };
  const Case cases[] = {
      {"redis:/:hunter2@h:1", "names no known store"},
      {"rediss://:hunter2@h:6379", "names no known store"},
      {"memcached://h:1", "names no known store"},
      {"redis://:hunter2@h", "port is missing"},
      {"redis://:hunter2@h:0", "not a number from 1 to 65535"},
      {"redis://:hunter2@h:65536", "not a number from 1 to 65535"},
      {"redis://:hunter2@h:12ab", "not a number from 1 to 65535"},
      {"redis://:hunter2@h:", "not a number from 1 to 65535"},
      {"redis://:hunter2@:6379", "host is missing"},
      {"redis://:hunter2@h$t:6379", "host is missing"},
      {"redis://:hunter2@h:6379/", "database is not a number"},
      {"redis://:hunter2@h:6379/x", "database is not a number"},
      {"redis://:hunter2@h:6379/1048577", "database is not a number"},
      {"redis://user:hunter2@h:6379", "user name is not supported"},
      {"redis://hunter2@h:6379", "user name is not supported"},
      {"redis://:hunter2%4@h:6379", "bad %-escape"},
      {"redis://:hunter2%zz@h:6379", "bad %-escape"},
      {"redis://:hunter2%00@h:6379", "NUL"},
      {"redis://:hunter2@[::1:6379", "IPv6 host needs its brackets"},
      {"redis://:hunter2@[::1]6379", "IPv6 host needs its brackets"},
      {"redis://:hunter2@[zz]:6379", "no IPv6 address"},
      {"redis://:hunter2@h:6379/" + std::string(kMaxStoreValueSize, '1'), "longer than 4096"},
  };
  for (const Case& c : cases) {
    auto settings = ParseStoreValue(c.value);
    ASSERT_FALSE(settings) << c.value;
    EXPECT_NE(settings.error().text.find(c.says), std::string::npos)
        << c.value << " -> " << settings.error().text;
    EXPECT_EQ(settings.error().text.find("hunter2"), std::string::npos) << settings.error().text;
  }
}

// TOKEN_STORE and TOKEN_STORE_PASSWORD_FILE set for one test, and put back
// as they were.
class StoreEnvironment : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"TOKEN_STORE", "TOKEN_STORE_PASSWORD_FILE"};
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      if (const char* v = getenv(kNames[i])) saved_[i] = v;
      unsetenv(kNames[i]);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  TempDir dir_;

 private:
  std::optional<std::string> saved_[2];
};

TEST_F(StoreEnvironment, UnsetIsTheFileStore) {
  auto settings = StoreFromEnvironment();
  ASSERT_TRUE(settings) << settings.error().text;
  EXPECT_EQ(settings->kind, StoreKind::kFile);
}

TEST_F(StoreEnvironment, PasswordFromTheFileWithoutItsLineEnd) {
  const std::string path = dir_.path() + "/redis-password";
  WriteFile(path, "from-file\r\n");
  Set("TOKEN_STORE", "redis://127.0.0.1:6379/1");
  Set("TOKEN_STORE_PASSWORD_FILE", path);
  auto settings = StoreFromEnvironment();
  ASSERT_TRUE(settings) << settings.error().text;
  EXPECT_EQ(settings->redis.password, "from-file");
  EXPECT_EQ(settings->redis.database, 1);
}

TEST_F(StoreEnvironment, PasswordFileFaultsRefusedWithoutTheContent) {
  const std::string empty = dir_.path() + "/empty";
  const std::string full = dir_.path() + "/full";
  WriteFile(empty, "\n");
  WriteFile(full, "hunter2\n");
  struct Case {
    const char* store;
    std::string file;
    const char* says;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6379", dir_.path() + "/missing", "cannot be read"},
      {"redis://127.0.0.1:6379", empty, "holds no password"},
      {"redis://:other@127.0.0.1:6379", full, "give only one"},
      {"file", full, "names no Redis store"},
      {"", full, "names no Redis store"},
  };
  for (const Case& c : cases) {
    Set("TOKEN_STORE", c.store);
    Set("TOKEN_STORE_PASSWORD_FILE", c.file);
    auto settings = StoreFromEnvironment();
    ASSERT_FALSE(settings) << c.store << " " << c.file;
    EXPECT_NE(settings.error().text.find(c.says), std::string::npos) << settings.error().text;
    EXPECT_EQ(settings.error().text.find("hunter2"), std::string::npos) << settings.error().text;
    EXPECT_EQ(settings.error().text.find("other"), std::string::npos) << settings.error().text;
  }
}

}  // namespace
}  // namespace orvane::store
