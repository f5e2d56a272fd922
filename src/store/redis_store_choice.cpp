#include <memory>
#include <utility>

#include "openapi/token_cache.h"
#include "store/redis_token_store.h"
#include "store/shared_token_store.h"
#include "store/store_choice.h"
#include "store/store_settings.h"

namespace orvane::store {

ChosenStore ChooseStore(const openapi::Credentials& credentials) {
  ChosenStore chosen;
  Expected<StoreSettings> settings = StoreFromEnvironment();
  if (!settings) {
    chosen.info.error = settings.error().text;
  } else if (settings->kind == StoreKind::kFile) {
    chosen.store = std::make_unique<openapi::token_cache::FileStore>(credentials.source_dir);
    return chosen;
  } else if (Expected<StoreKeys> keys = KeysFor(credentials.app_id, credentials.app_secret); keys) {
    auto backend = std::make_unique<RedisTokenStore>(settings->redis, std::move(*keys));
    chosen.info.shared = true;
    chosen.info.where = backend->Where();
    chosen.store = std::make_unique<SharedTokenStore>(std::move(backend));
    return chosen;
  } else {
    chosen.info.shared = true;
    chosen.info.error = keys.error().text;
  }
  chosen.store = std::make_unique<UnusableStore>(chosen.info.error);
  return chosen;
}

}  // namespace orvane::store
