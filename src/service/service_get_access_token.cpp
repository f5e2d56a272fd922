// The access-token lifecycle: the sealed cache file while its token is valid,
// else a fresh token from the Open API, sealed into the file for later calls.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "service/base.h"
#include "service/response.h"
#include "service/token_cache.h"
#include "utils/json/reader.h"
#include "utils/log.h"

namespace orvane::service {
namespace {

constexpr const char* kTokenPath = "/open/v1/access_token";
// A cached token is refreshed this many seconds before it expires.
constexpr int64_t kRefreshMargin = 300;
// The refresh lock is the cache file's path with this suffix.
constexpr std::string_view kLockSuffix = ".lock";
// How long a refresh waits while another server refreshes: longer than one
// token request may take, so that a working holder is always waited for.
constexpr std::chrono::milliseconds kRefreshLockWait{35'000};

const json::Shape kGetAccessTokenDataShape =
    json::Record("GetAccessTokenData", {
                                           {"AccessToken", "access_token", &json::kStringShape},
                                           {"ExpireIn", "expire_in", &json::kInt64Shape},
                                       });

// Checks the envelope's "data" against the token record and fills |*out|.
// A missing or null "data" (or member) leaves the record (or field) empty.
Error DecodeTokenData(const BaseResp& envelope, GetAccessTokenData* out) {
  if (Error err = envelope.ParseData(&kGetAccessTokenDataShape)) return err;
  if (!envelope.Data || !envelope.Data->is_object()) return std::nullopt;
  if (const Json* v = json::FindMember(*envelope.Data, "access_token"); v && v->is_string()) {
    out->AccessToken = v->get<std::string>();
  }
  if (const Json* v = json::FindMember(*envelope.Data, "expire_in"); v && v->is_number_integer()) {
    out->ExpireIn = v->get<int64_t>();
  }
  return std::nullopt;
}

// The sealing key of |svc|'s application. It depends only on the id and the
// secret, which stay the same for the life of the process, so it is derived
// once per thread and derived again only if they change.
Error SealingKey(const OrvaneOpenApiService& svc, std::string* key) {
  struct Memo {
    bool set = false;
    std::string app_id;
    std::string app_secret;
    std::string key;
  };
  thread_local Memo memo;
  if (!memo.set || memo.app_id != svc.AppId || memo.app_secret != svc.AppSecretKey) {
    std::string derived;
    if (Error err = token_cache::DeriveKey(svc.AppId, svc.AppSecretKey, &derived)) return err;
    memo = Memo{true, svc.AppId, svc.AppSecretKey, std::move(derived)};
  }
  *key = memo.key;
  return std::nullopt;
}

// What a read of the cache leads to.
enum class Verdict {
  kUse,      // a valid token
  kFail,     // the file is there but cannot be read, or the cipher cannot be set up
  kRefresh,  // missing, stale or expired: fetch a fresh token
};

struct CacheRead {
  TokenResult token;
  token_cache::Fault fault = token_cache::Fault::kNone;
  // What the log may say of a fault: the error without any text the reader
  // quoted from the stored reply, which holds the token.
  std::string log_text;
};

// Opens the cache file at |path| with |key| and decodes the stored token
// reply. A plaintext that is not a token reply counts as unusable content.
CacheRead ReadCache(const std::string& path, std::string_view key) {
  CacheRead read;
  token_cache::Opened opened = token_cache::Load(path, key);
  if (opened.fault != token_cache::Fault::kNone) {
    read.fault = opened.fault;
    read.token.err = std::move(opened.err);
    read.log_text = read.token.err.value_or("");
    return read;
  }
  BaseResp envelope;
  if (Error err = ParseEnvelope(opened.plaintext, &envelope)) {
    read.fault = token_cache::Fault::kContent;
    read.token.err = "解析 JSON 数据失败：" + *err;
    read.log_text = "解析 JSON 数据失败";
    return read;
  }
  if (Error err = DecodeTokenData(envelope, &read.token.data)) {
    read.fault = token_cache::Fault::kContent;
    read.token.data = {};
    read.token.err = "解析数据字段失败：" + *err;
    read.log_text = "解析数据字段失败";
    return read;
  }
  read.token.raw = std::move(opened.plaintext);
  return read;
}

// A cached token is used while it is not empty and the refresh margin still
// lies before its expiry.
Verdict Judge(const CacheRead& read) {
  switch (read.fault) {
    case token_cache::Fault::kNone: {
      const GetAccessTokenData& data = read.token.data;
      const int64_t now = static_cast<int64_t>(std::time(nullptr));
      const bool valid = !data.AccessToken.empty() && now + kRefreshMargin < data.ExpireIn;
      return valid ? Verdict::kUse : Verdict::kRefresh;
    }
    case token_cache::Fault::kMissing:
    case token_cache::Fault::kContent:
    case token_cache::Fault::kNotAFile:
      return Verdict::kRefresh;
    case token_cache::Fault::kUnreadable:
    case token_cache::Fault::kSetup:
      return Verdict::kFail;
  }
  return Verdict::kFail;
}

}  // namespace

TokenResult OrvaneOpenApiService::GetAccessToken() {
  const std::string path = token_cache::CachePath(SourceDir);
  std::string key;
  if (Error err = SealingKey(*this, &key)) return {"", {}, std::move(err)};
  CacheRead cached = ReadCache(path, key);
  Verdict verdict = Judge(cached);
  // When a refresh is due, servers that share the folder refresh one at a time:
  // the one that waited reads the cache again and reuses what the other
  // fetched, since each fetch may revoke the token before it. The lock is
  // held until the fresh token is saved.
  platform::FileLock lock;
  if (verdict == Verdict::kRefresh) {
    std::string lock_err;
    switch (platform::FileLock::Acquire(path + std::string(kLockSuffix), kRefreshLockWait, &lock,
                                        &lock_err)) {
      case platform::FileLock::Status::kLocked:
        cached = ReadCache(path, key);
        verdict = Judge(cached);
        break;
      case platform::FileLock::Status::kTimedOut:
        log::Line("token refresh goes on without the lock: " + lock_err);
        break;
      case platform::FileLock::Status::kUnavailable:
        // No lock can be had here (a read-only folder, say): refresh as a
        // single server would.
        break;
    }
  }
  switch (verdict) {
    case Verdict::kUse:
      AccessToken = cached.token.data.AccessToken;
      return std::move(cached.token);
    case Verdict::kFail:
      return std::move(cached.token);
    case Verdict::kRefresh:
      break;
  }
  if (cached.fault == token_cache::Fault::kContent ||
      cached.fault == token_cache::Fault::kNotAFile) {
    // A cache that cannot be used (damaged, sealed under a key since
    // rotated, or no small regular file) is stale: note why, without its
    // content, and replace it with a fresh token.
    log::Line(cached.log_text, {{"path", path}});
  }

  TokenResult fetched = getAccessToken();
  if (fetched.err) return fetched;
  AccessToken = fetched.data.AccessToken;
  fetched.err = saveAccessToken(fetched.raw);
  return fetched;
}

TokenResult OrvaneOpenApiService::getAccessToken() {
  const Json params = {{"app_id", AppId}, {"secret_key", AppSecretKey}};
  // The reply holds the token itself, so it never goes into a log line.
  ApiResult reply =
      Request("POST", kTokenPath, params, &kGetAccessTokenDataShape, ReplyLogging::kWithoutBody);
  TokenResult fetched{std::move(reply.raw), {}, std::move(reply.err)};
  if (fetched.err) return fetched;
  // Request has checked the envelope and the payload's shape; read the record.
  BaseResp envelope;
  if (Error err = ParseEnvelope(fetched.raw, &envelope)) {
    fetched.err = std::move(err);
  } else if (Error derr = DecodeTokenData(envelope, &fetched.data)) {
    fetched.err = std::move(derr);
  }
  return fetched;
}

Error OrvaneOpenApiService::saveAccessToken(std::string_view raw) {
  std::string key;
  if (Error err = SealingKey(*this, &key)) return err;
  return token_cache::Save(token_cache::CachePath(SourceDir), key, raw);
}

TokenResult OrvaneOpenApiService::readAccessToken() {
  std::string key;
  if (Error err = SealingKey(*this, &key)) return {"", {}, std::move(err)};
  return ReadCache(token_cache::CachePath(SourceDir), key).token;
}

}  // namespace orvane::service
