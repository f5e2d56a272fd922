#pragma once
// --check: the set-up checked as a person would want it checked before a
// client starts the server, with a report on standard output.

#include <string_view>

#include "openapi/access_token.h"
#include "openapi/client.h"
#include "settings/settings.h"
#include "store/store_choice.h"

namespace orvane::app {

// Checks, in order, the settings, with |http_address| (not empty: --http)
// the HTTP settings (the address, the access mode and the number of keys
// read, never a key), the token store |store| (one line: the file, or a
// shared store's address, whether it answers and the token it holds), for
// the file SOURCE_DIR and the token cache, and the Open
// API (the token as a tool call gets it, then one read-only call), writing one
// line per check on standard output: "ok", "warn" or "fail" padded to five
// columns, what was checked, what was found and, on a "fail" line, how to fix
// it. The secret and the token are never written. With no credentials
// nothing is sent. Returns the exit status: 0 when no line is "fail", else 1.
int RunCheck(const settings::Settings& settings, const store::StoreInfo& store,
             openapi::Client& client, openapi::TokenSource& tokens,
             std::string_view http_address = {});

}  // namespace orvane::app
