/*
 * Checks the way of a token reply to disk and back: a key derived from an id and a secret, the
 * reply sealed under it, and the sealed bytes saved to and loaded from one file in a folder. The
 * earlier cases call DeriveKey, Seal and Open on strings in memory, against fixed bytes or a round
 * trip. The later ones put files, links, pipes, sockets and folders at the cache path, then call
 * Save and Load, each case in a TempDir of its own. Random sources passed as plain functions make
 * a seal repeatable or make it fail.
 */
#include "openapi/token_cache.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "support/server_process.h"
#include "support/temp_files.h"
#include "text/path.h"

namespace orvane::openapi::token_cache {
namespace {

namespace fs = std::filesystem;
using orvane::testing::FileNames;
using orvane::testing::ReadFile;
using orvane::testing::TempDir;
using orvane::testing::WriteFile;

// Writes the high half of each byte first. The loop variable is unsigned because a negative char
// would shift to a negative index into kDigits; the byte 0xe6 has to give 14 and 6, so "e6".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Reverses Hex. The bound i + 1 < size drops an odd last digit instead of reading half a pair, and
// std::stoi throws on a pair that holds no number, such as "zz".
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// A random source that always yields the bytes 01 02 ... so a seal is
// reproducible.
int CountingRandom(unsigned char* buf, int num) {
  for (int i = 0; i < num; ++i) buf[i] = static_cast<unsigned char>(i + 1);
  return 1;
}

// Returns 0, which Seal has to take as failure, where the 1 of CountingRandom means success. The
// buffer stays unwritten, so its content must not end up as a nonce.
int FailingRandom(unsigned char*, int) { return 0; }

// Leaves the file of a UNIX socket bound at |path|.
void BindSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because copy() writes no terminator: at least one zero byte of the cleared addr
  // has to remain behind the path. A failed ASSERT leaves only this helper, not the test that
  // called it.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  close(fd);  // the socket file stays
}

// 24 bytes, the key size of AES-192. It is the key that DeriveKey must give for the first row of
// the table below, so the seal tests run under a key of the real form.
const std::string kKey = Unhex("611603c363dceb549c1f2459033dbed5861ef45ed245eb56");
const std::string kReply =
    R"({"code":0,"data":{"access_token":"tok-1","expire_in":1700000000},"msg":"ok"})";

// Expected keys computed with `printf 'token-cache:ID' | openssl dgst -sha256 -hmac SECRET`
// (first 24 bytes).
TEST(TokenCacheKey, MatchesHmacSha256OfIdUnderSecret) {
  const struct {
    const char* app_id;
    const char* app_secret;
    const char* hex;
  } cases[] = {
      {"APPID", "SECRET", "611603c363dceb549c1f2459033dbed5861ef45ed245eb56"},
      {"test-app", "test-secret", "290af099874558b9e2037b6e78443562f03cc2ce4a4a7804"},
      {"app-1", "", "ddf8dd0fedc5fc0f0adf3c4717072191f8bd09d97aafa7df"},
      {"应用", "密钥", "fbcc57bbb202b3b3e6e7c5ce7e7d0eda224d1edaa584431f"},
  };
  for (const auto& c : cases) {
    std::string key;
    // An error turns into an empty string, which the next line catches. The row with an empty
    // secret must still yield a key.
    key = DeriveKey(c.app_id, c.app_secret).value_or("");
    ASSERT_FALSE(key.empty()) << c.app_id;
    EXPECT_EQ(Hex(key), c.hex) << c.app_id;
  }
}

// Expected files computed independently with AES-GCM (AESGCM of Python's
// cryptography package) under kKey and the nonce 01..0c.
TEST(TokenCacheSeal, LaysOutNonceCiphertextAndTag) {
  const struct {
    std::string plaintext;
    const char* hex;
  } cases[] = {
      {kReply,
       "0102030405060708090a0b0c165d5e1652d21cbe0242fb2f9a81d8d273aa91492066fed654a5f927af1e83"
       "cc86553abc2cf2e01a7eb5e6efd864873ad926526f1983d5b6ff6db74fa6b972b7de720eb2864a9fb552fc"
       "4745fc025dc2d21905c1d40c6e17446b8465"},
      {"", "0102030405060708090a0b0cc97e950100f02ded4f583a69d9588c93"},
  };
  for (const auto& c : cases) {
    std::string sealed;
    // The nonce comes out as 01 to 0c, the first 24 hex digits of both rows. With an empty
    // plaintext only the tag follows: 12 + 16 = 28 bytes, or 56 digits.
    sealed = Seal(kKey, c.plaintext, CountingRandom).value_or("");
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(Hex(sealed), c.hex);
  }
}

TEST(TokenCacheSeal, RoundTripsWithAFreshNonceEachTime) {
  std::string binary(70000, '\0');
  // Since 7 is odd, the low byte of i * 7 runs through all 256 values before it repeats, so zero
  // bytes and bytes above 0x7f are covered too.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  for (const std::string& plaintext : {std::string(), std::string("x"), kReply, binary}) {
    std::string first, second;
    first = Seal(kKey, plaintext).value_or("");
    ASSERT_FALSE(first.empty());
    second = Seal(kKey, plaintext).value_or("");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(first.size(), kNonceSize + plaintext.size() + kTagSize);
    // No random source is passed here, so the default one must give a new nonce per call. Under
    // AES-GCM, two messages with the same key and nonce give away the XOR of their plaintexts.
    EXPECT_NE(first.substr(0, kNonceSize), second.substr(0, kNonceSize));
    for (const std::string& sealed : {first, second}) {
      const Expected<std::string> opened = Open(kKey, sealed);
      ASSERT_TRUE(opened) << opened.error().text;
      EXPECT_EQ(*opened, plaintext);
    }
  }
}

TEST(TokenCacheOpen, RejectsShortDamagedOrForeignData) {
  std::string sealed;
  sealed = Seal(kKey, kReply).value_or("");
  ASSERT_FALSE(sealed.empty());
  std::string other_key;
  other_key = DeriveKey("other-app", "SECRET").value_or("");
  ASSERT_FALSE(other_key.empty());
  // Works on a copy, so each row damages the same good seal in one place only. XOR with 1 changes
  // the byte whatever its value was.
  auto flipped = [&](size_t at) {
    std::string s = sealed;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  // Data shorter than the 12-byte nonce gets this fixed text. From 12 bytes on the nonce can be
  // split off and decryption itself has to fail, also at 27 bytes, one short of nonce plus tag.
  const std::string kMissingNonce = "加密数据不完整，缺少 nonce";
  const std::string kDecryptFailed = "解密失败：";
  const struct {
    const char* name;
    std::string data;
    std::string key;
    std::string error;  // exact text, or the prefix when it ends with "："
  } cases[] = {
      {"empty", "", kKey, kMissingNonce},
      {"11 bytes", sealed.substr(0, 11), kKey, kMissingNonce},
      {"nonce only", sealed.substr(0, 12), kKey, kDecryptFailed},
      {"27 bytes", sealed.substr(0, 27), kKey, kDecryptFailed},
      {"tag cut short", sealed.substr(0, sealed.size() - 1), kKey, kDecryptFailed},
      {"byte appended", sealed + "x", kKey, kDecryptFailed},
      {"nonce changed", flipped(0), kKey, kDecryptFailed},
      {"ciphertext changed", flipped(kNonceSize + 5), kKey, kDecryptFailed},
      {"tag changed", flipped(sealed.size() - 1), kKey, kDecryptFailed},
      {"another key", sealed, other_key, kDecryptFailed},
  };
  for (const auto& c : cases) {
    const Expected<std::string> opened = Open(c.key, c.data);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().kind, ErrorKind::kDamaged) << c.name;
    const std::string& err = opened.error().text;
    ASSERT_FALSE(err.empty()) << c.name;
    // A full-width colon at the end marks a prefix: the detail that follows it is shown on failure
    // but not compared.
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(err.starts_with(c.error)) << c.name << ": " << err;
    } else {
      EXPECT_EQ(err, c.error) << c.name;
    }
  }
}

TEST(TokenCacheOpen, KeyOfWrongSizeFailsTheCipher) {
  std::string sealed;
  sealed = Seal(kKey, kReply).value_or("");
  ASSERT_FALSE(sealed.empty());
  // 16 bytes would be a valid AES-128 key, so this shows that the size is held to the one
  // DeriveKey gives. The kind is kOther, not kDamaged, because the data is not to blame.
  const std::string short_key = kKey.substr(0, 16);
  const Expected<std::string> opened = Open(short_key, sealed);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ErrorKind::kOther);
  EXPECT_TRUE(opened.error().text.starts_with("创建 AES cipher 失败：")) << opened.error().text;

  const Expected<std::string> sealed_short = Seal(short_key, kReply);
  ASSERT_FALSE(sealed_short);
  EXPECT_TRUE(sealed_short.error().text.starts_with("创建 AES cipher 失败："))
      << sealed_short.error().text;
}

// A ".." removes the name before it. With none left it stays in a relative path, so "a/../../b"
// gives "../b", but vanishes at the root, so "/../a" gives "/a". Backslashes are ordinary
// characters, which leaves Windows paths as they are.
TEST(TokenCachePath, CleansSlashSeparatedPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"a/b", "a/b"},
      {"a//b///c", "a/b/c"},
      {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/../../b", "../b"},
      {"../..", "../.."},
      {"/", "/"},
      {"//x//", "/x"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"a/", "a"},
      {R"(C:\data\x)", R"(C:\data\x)"},
      {R"(C:\data\..\y)", R"(C:\data\..\y)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(path::Clean(in), out) << in;
}

// An empty folder means the current one, so the result is the bare file name and not
// "/access_token.json" at the root. The folder is cleaned as well, and the joining character is
// "/" even after a backslash path.
TEST(TokenCachePath, JoinsTheFolderAndTheFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "access_token.json"},
      {".", "access_token.json"},
      {"/tmp/cache", "/tmp/cache/access_token.json"},
      {"/tmp/cache/", "/tmp/cache/access_token.json"},
      {"/tmp//cache/./sub/..", "/tmp/cache/access_token.json"},
      {"rel/dir", "rel/dir/access_token.json"},
      {"..", "../access_token.json"},
      {"/", "/access_token.json"},
      {R"(C:\data)", R"(C:\data/access_token.json)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CachePath(in), out) << in;
}

TEST(TokenCacheFile, SaveReplacesTheFileWithOwnerOnlyBits) {
  TempDir dir;
  const std::string path = CachePath(dir.path());
  WriteFile(path, "an older, readable-by-all file");
  // Sets the bits explicitly, since the umask may have narrowed them when the file was created.
  // Without group and other bits at the start, the check for 0600 would prove little.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);

  ASSERT_TRUE(Save(path, kKey, kReply));

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
  // may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The cache file has to be alone in the folder: Save may leave no helper file behind.
  EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"access_token.json"});
  EXPECT_EQ(ReadFile(path).size(), kNonceSize + kReply.size() + kTagSize);
  const Expected<std::string> loaded = Load(path, kKey);
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_EQ(*loaded, kReply);
}

// Save must put a new regular file at the path and not write through what is there. Opening a FIFO
// for writing would wait for a reader, and writing through a link would change its target. A
// folder gives way only when empty; the next test has one with content.
TEST(TokenCacheFile, SaveReplacesWhatStandsInTheFilesPlace) {
  const struct {
    const char* name;
    std::function<void(const std::string& dir, const std::string& path)> prepare;
  } cases[] = {
      {"FIFO", [](const std::string&, const std::string& p) { mkfifo(p.c_str(), 0600); }},
      {"link to a file",
       [](const std::string& dir, const std::string& p) {
         WriteFile(dir + "/target", "the target");
         fs::create_symlink(dir + "/target", p);
       }},
      {"dangling link", [](const std::string& dir,
                           const std::string& p) { fs::create_symlink(dir + "/nowhere", p); }},
      {"empty folder", [](const std::string&, const std::string& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = CachePath(dir.path());
    c.prepare(dir.path(), path);
    const std::set<std::string> before = FileNames(dir.path());

    ASSERT_TRUE(Save(path, kKey, kReply));

    struct stat st {};
    // lstat looks at the entry itself. With stat, a link left in place would pass as the regular
    // file it points to.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Load(path, kKey).value_or(""), kReply);
    EXPECT_EQ(FileNames(dir.path()), before);
    if (fs::exists(dir.path() + "/target")) {
      EXPECT_EQ(ReadFile(dir.path() + "/target"), "the target");
    }
    // Had Save followed the dangling link, it would have created this file.
    EXPECT_FALSE(fs::exists(dir.path() + "/nowhere"));
  }
}

TEST(TokenCacheFile, FailedSaveLeavesTheFolderAsItWas) {
  const std::string kSaveFailed = "保存 token 文件失败，请检查是否填写了 SOURCE_DIR 字段：";
  const struct {
    const char* name;
    std::function<std::string(const std::string& dir)> prepare;  // gives the cache path
    // Lets the first row fail while sealing, before there is anything to store. The other rows use
    // the system source, so their failure comes from the file system.
    RandomSource random;
    std::string error_prefix;
  } cases[] = {
      {"random source fails",
       [](const std::string& dir) {
         WriteFile(dir + "/access_token.json", "old content");
         return dir + "/access_token.json";
       },
       FailingRandom, "生成 nonce 失败："},
      {"folder missing", [](const std::string& dir) { return CachePath(dir + "/missing"); },
       SystemRandom, kSaveFailed},
      {"a folder in the file's place",
       [](const std::string& dir) {
         fs::create_directories(dir + "/access_token.json/inner");
         return dir + "/access_token.json";
       },
       SystemRandom, kSaveFailed},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = c.prepare(dir.path());
    const std::set<std::string> before = FileNames(dir.path());
    // Only a regular file has content to compare; in the other rows the path is missing or a
    // folder.
    const std::string old_content = fs::is_regular_file(path) ? ReadFile(path) : "";

    const Expected<platform::FileStamp> saved = Save(path, kKey, kReply, c.random);

    ASSERT_FALSE(saved) << c.name;
    EXPECT_TRUE(saved.error().text.starts_with(c.error_prefix))
        << c.name << ": " << saved.error().text;
    EXPECT_EQ(FileNames(dir.path()), before) << c.name;
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(ReadFile(path), old_content) << c.name;
    }
  }
}

// The error kind tells a caller what happened: nothing stored, something other than a plain file,
// too large, or bytes that do not open under this key. A FIFO could block a reader and /dev/zero
// never ends, so such entries must be refused by type.
TEST(TokenCacheFile, LoadTellsMissingFromUnreadableFromStale) {
  std::string other_key;
  other_key = DeriveKey("other-app", "SECRET").value_or("");
  ASSERT_FALSE(other_key.empty());
  const struct {
    const char* name;
    std::function<void(const std::string& path)> prepare;
    std::string subfolder;           // the cache lives in this folder below the temporary one
    std::optional<ErrorKind> fault;  // none: it opens
  } cases[] = {
      {"no file", [](const std::string&) {}, "", ErrorKind::kNotFound},
      {"no folder", [](const std::string&) {}, "missing", ErrorKind::kNotFound},
      {"a folder in its place", [](const std::string& p) { fs::create_directory(p); }, "",
       ErrorKind::kNotRegular},
      {"a FIFO in its place", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "", ErrorKind::kNotRegular},
      {"a socket in its place", [](const std::string& p) { BindSocket(p); }, "",
       ErrorKind::kNotRegular},
      {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "",
       ErrorKind::kNotRegular},
      {"a link to a file sealed under the key",
       [](const std::string& p) {
         // The target is a proper seal under the right key, so the link alone is the reason for
         // the refusal.
         ASSERT_TRUE(Save(p + ".target", kKey, kReply));
         fs::create_symlink(p + ".target", p);
       },
       "", ErrorKind::kNotRegular},
      {"a folder on the path that is a link loop", [](const std::string&) {}, "loop",
       ErrorKind::kOther},
      {"garbage of the largest size read",
       [](const std::string& p) { WriteFile(p, std::string(kMaxFileSize, 'Q')); }, "",
       ErrorKind::kDamaged},
      {"garbage one byte larger",
       [](const std::string& p) { WriteFile(p, std::string(kMaxFileSize + 1, 'Q')); }, "",
       ErrorKind::kTooLarge},
      {"garbage", [](const std::string& p) { WriteFile(p, "not sealed at all, just text"); }, "",
       ErrorKind::kDamaged},
      {"sealed under another key",
       [&](const std::string& p) { ASSERT_TRUE(Save(p, other_key, kReply)); }, "",
       ErrorKind::kDamaged},
      {"sealed under the key", [](const std::string& p) { ASSERT_TRUE(Save(p, kKey, kReply)); }, "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A link that points to itself cannot be resolved. The lookup fails with an error other than
    // "no such file", hence kOther and not kNotFound.
    if (c.subfolder == "loop") fs::create_symlink(dir.path() + "/loop", dir.path() + "/loop");
    const std::string path = CachePath(dir.path() + "/" + c.subfolder);
    c.prepare(path);
    const Expected<std::string> loaded = Load(path, kKey);
    const std::string err = loaded ? "" : loaded.error().text;
    // The oversized garbage consists of the letter Q, so a run of them in the message would mean
    // that file content leaks into error texts.
    EXPECT_EQ(err.find("QQQQ"), std::string::npos) << c.name;
    // Both sides are optionals: a successful load gives nullopt, which matches only the row
    // without a fault. The size limit is inclusive, so kMaxFileSize bytes are read and found
    // damaged, and one more is too large.
    EXPECT_EQ(loaded ? std::nullopt : std::optional(loaded.error().kind), c.fault)
        << c.name << ": " << err;
    EXPECT_EQ(!err.empty(), c.fault.has_value()) << c.name;
    EXPECT_EQ(loaded.value_or(""), c.fault ? "" : kReply) << c.name;
  }
}

}  // namespace
}  // namespace orvane::openapi::token_cache
