#pragma once
// The token source's store, as TOKEN_STORE chooses it at start, for stdio and
// HTTP alike: the sealed file in SOURCE_DIR, or Redis shared by every server
// of the application. Linux chooses over store_settings
// (redis_store_choice.cpp); Windows knows only the file
// (file_store_choice.cpp).

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "log/log.h"
#include "openapi/access_token.h"
#include "openapi/token_store.h"
#include "result.h"

namespace orvane::store {

// What was chosen, for the start-up lines and --check.
struct StoreInfo {
  bool shared = false;  // false: the file in SOURCE_DIR; true: a shared store
  std::string where;    // a shared store's "redis HOST:PORT[/DB]", never a password
  // Why TOKEN_STORE (or TOKEN_STORE_PASSWORD_FILE) cannot be used; every
  // tool call then fails with it, and nothing is fetched.
  std::string error;
};

// The store for the token source, and what it is.
struct ChosenStore {
  std::unique_ptr<openapi::TokenStore> store;
  StoreInfo info;
};

// The store the environment names for |credentials|: TOKEN_STORE unset or
// "file": token_cache::FileStore in credentials.source_dir; a redis:// URL
// (Linux): a SharedTokenStore over RedisTokenStore under the keys of the
// credentials (KeysFor), connecting on first use. Settings that cannot be
// used give an UnusableStore with the reason in info.error.
ChosenStore ChooseStore(const openapi::Credentials& credentials);

// The store of settings that cannot be used: every read fails with |why|
// (kOther), so every tool call fails with it and nothing is fetched.
class UnusableStore final : public openapi::TokenStore {
 public:
  explicit UnusableStore(std::string why) : why_(std::move(why)) {}
  Expected<std::string> Load(std::string_view, openapi::StoreMark*) override { return Fail(why_); }
  Expected<std::unique_ptr<openapi::StoreLock>> Lock(std::chrono::milliseconds,
                                                     const std::function<bool()>&) override {
    return Fail(why_);
  }
  Expected<std::optional<openapi::StoreMark>> Save(std::string_view, std::string_view,
                                                   std::chrono::milliseconds,
                                                   openapi::StoreLock*) override {
    return Fail(why_);
  }
  bool Current(const openapi::StoreMark&) override { return false; }
  log::LogField Place() const override { return {"store", "TOKEN_STORE"}; }

 private:
  const std::string why_;
};

}  // namespace orvane::store
