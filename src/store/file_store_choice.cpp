#include <memory>
#include <string>

#include "openapi/token_cache.h"
#include "platform/platform.h"
#include "store/store_choice.h"

namespace orvane::store {

ChosenStore ChooseStore(const openapi::Credentials& credentials) {
  ChosenStore chosen;
  const std::string value = platform::GetEnv("TOKEN_STORE");
  if (value.empty() || value == "file") {
    chosen.store = std::make_unique<openapi::token_cache::FileStore>(credentials.source_dir);
    return chosen;
  }
  chosen.info.shared = true;
  chosen.info.error =
      "TOKEN_STORE: only the file in SOURCE_DIR is available on this system; unset TOKEN_STORE";
  chosen.store = std::make_unique<UnusableStore>(chosen.info.error);
  return chosen;
}

}  // namespace orvane::store
