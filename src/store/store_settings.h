#pragma once
// Where the sealed access token is kept: TOKEN_STORE and
// TOKEN_STORE_PASSWORD_FILE. Unset or "file": the sealed file in SOURCE_DIR;
// "redis://[:PASSWORD@]HOST:PORT[/DB]": a Redis server, shared by every
// server that names the same store and the same application. No error text
// ever quotes the password, nor the part of the value that holds it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace orvane::store {

// A TOKEN_STORE value longer than this is refused unread.
inline constexpr size_t kMaxStoreValueSize = 4096;
// A password file larger than this is refused unread.
inline constexpr size_t kMaxPasswordFileSize = size_t{64} << 10;
// The highest database number a URL may select.
inline constexpr int kMaxDatabase = 1 << 20;

enum class StoreKind {
  kFile,   // the sealed file in SOURCE_DIR
  kRedis,  // a Redis server
};

// A Redis server and how to log in to it.
struct RedisAddress {
  std::string host;      // a name, an IPv4 address, or an IPv6 address without brackets
  uint16_t port = 0;     // 1 to 65535
  int database = 0;      // what SELECT chooses; 0 selects nothing
  std::string password;  // empty: no AUTH
};

struct StoreSettings {
  StoreKind kind = StoreKind::kFile;
  RedisAddress redis;  // for kRedis only
};

// Reads a TOKEN_STORE value: "" and "file" give kFile; otherwise it must be
// redis://[:PASSWORD@]HOST:PORT[/DB] with HOST a name, an IPv4 address or an
// IPv6 address in brackets, PORT 1 to 65535 and DB 0 to kMaxDatabase. The
// password is percent-decoded and may hold any byte but NUL; a user name
// before it is refused. The error says which part is wrong, as
// "TOKEN_STORE ...", and quotes nothing of the value but the host.
Expected<StoreSettings> ParseStoreValue(std::string_view value);

// The settings from the environment: TOKEN_STORE as ParseStoreValue reads it;
// for a Redis store whose URL holds no password, the content of the file that
// TOKEN_STORE_PASSWORD_FILE names (at most kMaxPasswordFileSize bytes, links
// followed, without its trailing CR and LF bytes) is the password. A URL with
// a password and a password file both set, a password file that cannot be
// read or is empty, and TOKEN_STORE_PASSWORD_FILE set for a file store are
// errors; a file error names the file, never its content.
Expected<StoreSettings> StoreFromEnvironment();

}  // namespace orvane::store
