#include "store/redis_token_store.h"

#include <sys/time.h>

#include <utility>
#include <vector>

#include "crypto/crypto.h"

namespace orvane::store {
namespace {

// Stores the value for its time and bumps the version, in one step.
constexpr std::string_view kSaveScript =
    "redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) return redis.call('INCR', KEYS[2])";
// Deletes the lock only while it holds the caller's ticket.
constexpr std::string_view kUnlockScript =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) "
    "else return 0 end";
// Stores the value and bumps the version only while the lock holds the
// caller's ticket; -1 when it does not.
constexpr std::string_view kSaveHeldScript =
    "if redis.call('GET', KEYS[3]) ~= ARGV[3] then return -1 end "
    "redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) return redis.call('INCR', KEYS[2])";
constexpr std::string_view kKeyLabel = "token-store:";

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

timeval TimeVal(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// The first word of an error reply ("WRONGPASS", "ERR", "NOAUTH"), which
// names the fault without anything the command carried.
std::string ErrorCode(const redisReply& reply) {
  std::string text(reply.str, reply.len);
  const size_t space = text.find(' ');
  if (space != std::string::npos) text.resize(space);
  if (text.size() > 32) text.resize(32);
  return text;
}

// A decimal count as Redis writes one, at most 18 digits.
std::optional<int64_t> Count(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

Expected<StoreKeys> KeysFor(std::string_view app_id, std::string_view app_secret) {
  std::string message(kKeyLabel);
  message += app_id;
  auto mac = crypto::HmacSha256(app_secret, message);
  if (!mac) return Fail("cannot derive the token store's key: " + mac.error().text);
  StoreKeys keys;
  keys.token = std::string(kKeyPrefix) + Hex(*mac);
  keys.lock = keys.token + ":lock";
  keys.version = keys.token + ":version";
  return keys;
}

RedisTokenStore::RedisTokenStore(RedisAddress address, StoreKeys keys, RedisLimits limits)
    : address_(std::move(address)), keys_(std::move(keys)), limits_(limits) {}

std::string RedisTokenStore::HostPort() const {
  const bool v6 = address_.host.find(':') != std::string::npos;
  std::string where;
  if (v6) where += '[';
  where += address_.host;
  if (v6) where += ']';
  where += ':';
  where += std::to_string(address_.port);
  return where;
}

std::string RedisTokenStore::Named() const {
  std::string named = "token store ";
  named += HostPort();
  return named;
}

std::string RedisTokenStore::Where() const {
  std::string where = "redis ";
  where += HostPort();
  if (address_.database != 0) {
    where += '/';
    where += std::to_string(address_.database);
  }
  return where;
}

Error RedisTokenStore::Broken(std::string_view doing) {
  std::string text = Named() + ": " + std::string(doing) + " failed: ";
  text += context_ && context_.get()->errstr[0] != '\0' ? context_.get()->errstr : "no answer";
  context_.reset();
  return Error{ErrorKind::kStoreDown, std::move(text)};
}

Error RedisTokenStore::WrongReply(std::string_view doing) const {
  return Error{ErrorKind::kOther, Named() + ": unexpected answer to " + std::string(doing)};
}

Expected<redisContext*> RedisTokenStore::Connection() {
  if (context_) return context_.get();
  context_.reset(
      redisConnectWithTimeout(address_.host.c_str(), address_.port, TimeVal(limits_.connect)));
  if (!context_) {
    return Fail(ErrorKind::kStoreDown, Named() + ": cannot allocate a connection");
  }
  if (context_.get()->err != 0) return Fail(Broken("connect"));
  if (redisSetTimeout(context_.get(), TimeVal(limits_.command)) != REDIS_OK) {
    return Fail(Broken("setting the time limit"));
  }
  if (!address_.password.empty()) {
    auto auth = Run({"AUTH", address_.password}, "AUTH");
    if (!auth) {
      // A refused password is no outage; the connection is not kept.
      context_.reset();
      return Fail(auth.error());
    }
  }
  if (address_.database != 0) {
    auto select = Run({"SELECT", std::to_string(address_.database)}, "SELECT");
    if (!select) {
      context_.reset();
      return Fail(select.error());
    }
  }
  return context_.get();
}

Expected<RedisTokenStore::Reply> RedisTokenStore::Run(std::initializer_list<std::string_view> args,
                                                      std::string_view doing) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (std::string_view arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  Reply reply(static_cast<redisReply*>(redisCommandArgv(
      context_.get(), static_cast<int>(argv.size()), argv.data(), lengths.data())));
  if (!reply) return Fail(Broken(doing));
  if (reply.get()->type == REDIS_REPLY_ERROR) {
    return Fail(Named() + ": " + std::string(doing) + " refused: " + ErrorCode(*reply.get()));
  }
  return reply;
}

Expected<std::optional<std::string>> RedisTokenStore::Load() {
  std::lock_guard<std::mutex> hold(mu_);
  if (auto connected = Connection(); !connected) return Fail(connected.error());
  auto reply = Run({"GET", keys_.token}, "GET");
  if (!reply) return Fail(reply.error());
  const redisReply& r = *reply->get();
  if (r.type == REDIS_REPLY_NIL) return std::optional<std::string>();
  if (r.type != REDIS_REPLY_STRING) return Fail(WrongReply("GET"));
  if (r.len > kMaxValueSize) {
    return Fail(ErrorKind::kTooLarge, Named() + ": the stored token is larger than " +
                                          std::to_string(kMaxValueSize) + " bytes");
  }
  return std::optional<std::string>(std::string(r.str, r.len));
}

Expected<void> RedisTokenStore::Savable(std::string_view sealed,
                                        std::chrono::milliseconds time_to_live) const {
  if (time_to_live.count() < 1) return Fail(Named() + ": the token has expired, nothing stored");
  if (sealed.size() > kMaxValueSize) {
    return Fail(ErrorKind::kTooLarge,
                Named() + ": the token is larger than " + std::to_string(kMaxValueSize) + " bytes");
  }
  return {};
}

Expected<int64_t> RedisTokenStore::Save(std::string_view sealed,
                                        std::chrono::milliseconds time_to_live) {
  if (auto savable = Savable(sealed, time_to_live); !savable) return Fail(savable.error());
  std::lock_guard<std::mutex> hold(mu_);
  if (auto connected = Connection(); !connected) return Fail(connected.error());
  const std::string ms = std::to_string(time_to_live.count());
  auto reply = Run({"EVAL", kSaveScript, "2", keys_.token, keys_.version, sealed, ms}, "SET");
  if (!reply) return Fail(reply.error());
  if (reply->get()->type != REDIS_REPLY_INTEGER) return Fail(WrongReply("SET"));
  return static_cast<int64_t>(reply->get()->integer);
}

Expected<int64_t> RedisTokenStore::Version() {
  std::lock_guard<std::mutex> hold(mu_);
  if (auto connected = Connection(); !connected) return Fail(connected.error());
  auto reply = Run({"GET", keys_.version}, "GET version");
  if (!reply) return Fail(reply.error());
  const redisReply& r = *reply->get();
  if (r.type == REDIS_REPLY_NIL) return int64_t{0};
  if (r.type != REDIS_REPLY_STRING) return Fail(WrongReply("GET version"));
  auto count = Count(std::string_view(r.str, r.len));
  if (!count) return Fail(ErrorKind::kDamaged, Named() + ": the version is not a count");
  return *count;
}

Expected<std::optional<std::string>> RedisTokenStore::TryLock(std::chrono::milliseconds timeout) {
  if (timeout.count() < 1) return Fail(Named() + ": a lock needs a time-out of at least 1 ms");
  unsigned char bytes[kLockTicketBytes];
  if (auto drawn = crypto::RandomBytes(bytes, sizeof bytes); !drawn) {
    return Fail("cannot draw the lock's ticket: " + drawn.error().text);
  }
  const std::string ticket =
      Hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  std::lock_guard<std::mutex> hold(mu_);
  if (auto connected = Connection(); !connected) return Fail(connected.error());
  const std::string ms = std::to_string(timeout.count());
  auto reply = Run({"SET", keys_.lock, ticket, "NX", "PX", ms}, "SET lock");
  if (!reply) return Fail(reply.error());
  const redisReply& r = *reply->get();
  if (r.type == REDIS_REPLY_NIL) return std::optional<std::string>();
  if (r.type != REDIS_REPLY_STATUS || std::string_view(r.str, r.len) != "OK") {
    return Fail(WrongReply("SET lock"));
  }
  return std::optional<std::string>(ticket);
}

Expected<bool> RedisTokenStore::Unlock(std::string_view ticket) {
  std::lock_guard<std::mutex> hold(mu_);
  if (auto connected = Connection(); !connected) return Fail(connected.error());
  auto reply = Run({"EVAL", kUnlockScript, "1", keys_.lock, ticket}, "unlock");
  if (!reply) return Fail(reply.error());
  const redisReply& r = *reply->get();
  if (r.type != REDIS_REPLY_INTEGER || (r.integer != 0 && r.integer != 1)) {
    return Fail(WrongReply("unlock"));
  }
  return r.integer == 1;
}

Expected<Versioned> RedisTokenStore::Read() {
  std::lock_guard<std::mutex> hold(mu_);
  if (auto connected = Connection(); !connected) return Fail(connected.error());
  auto reply = Run({"MGET", keys_.token, keys_.version}, "MGET");
  if (!reply) return Fail(reply.error());
  const redisReply& r = *reply->get();
  if (r.type != REDIS_REPLY_ARRAY || r.elements != 2) return Fail(WrongReply("MGET"));
  const redisReply& value = *r.element[0];
  const redisReply& version = *r.element[1];
  Versioned read;
  if (value.type == REDIS_REPLY_STRING) {
    if (value.len > kMaxValueSize) {
      return Fail(ErrorKind::kTooLarge, Named() + ": the stored token is larger than " +
                                            std::to_string(kMaxValueSize) + " bytes");
    }
    read.sealed = std::string(value.str, value.len);
  } else if (value.type != REDIS_REPLY_NIL) {
    return Fail(WrongReply("MGET"));
  }
  if (version.type == REDIS_REPLY_STRING) {
    auto count = Count(std::string_view(version.str, version.len));
    if (!count) return Fail(ErrorKind::kDamaged, Named() + ": the version is not a count");
    read.version = *count;
  } else if (version.type != REDIS_REPLY_NIL) {
    return Fail(WrongReply("MGET"));
  }
  return read;
}

Expected<std::optional<int64_t>> RedisTokenStore::Write(std::string_view sealed,
                                                        std::chrono::milliseconds time_to_live,
                                                        std::string_view ticket) {
  if (ticket.empty()) {
    auto saved = Save(sealed, time_to_live);
    if (!saved) return Fail(saved.error());
    return std::optional<int64_t>(*saved);
  }
  if (auto savable = Savable(sealed, time_to_live); !savable) return Fail(savable.error());
  std::lock_guard<std::mutex> hold(mu_);
  if (auto connected = Connection(); !connected) return Fail(connected.error());
  const std::string ms = std::to_string(time_to_live.count());
  auto reply = Run(
      {"EVAL", kSaveHeldScript, "3", keys_.token, keys_.version, keys_.lock, sealed, ms, ticket},
      "SET");
  if (!reply) return Fail(reply.error());
  if (reply->get()->type != REDIS_REPLY_INTEGER) return Fail(WrongReply("SET"));
  const long long version = reply->get()->integer;
  if (version < 0) return std::optional<int64_t>();
  return std::optional<int64_t>(static_cast<int64_t>(version));
}

}  // namespace orvane::store
