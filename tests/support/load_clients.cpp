#include "support/load_clients.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace orvane::testing {
namespace {

size_t OnBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The request body as libcurl reads it: once. A retry would need a rewind,
// which is refused, so a call is never sent twice by the client: libcurl
// resends a request on its own when a reused connection closes without an
// answer, as haproxy closes a kept-alive client's connection when the
// server dies mid-request.
struct BodyReader {
  const std::string* body = nullptr;
  size_t offset = 0;
};

size_t ReadBody(char* out, size_t size, size_t n, void* in) {
  auto* reader = static_cast<BodyReader*>(in);
  const size_t count = std::min(size * n, reader->body->size() - reader->offset);
  reader->body->copy(out, count, reader->offset);
  reader->offset += count;
  return count;
}

int RefuseRewind(void* in, curl_off_t offset, int) {
  return offset == 0 && static_cast<BodyReader*>(in)->offset == 0 ? CURL_SEEKFUNC_OK
                                                                  : CURL_SEEKFUNC_CANTSEEK;
}

// One client: its own handle, so its connection is kept alive between calls.
void CallInTurn(const LoadPlan& plan, std::chrono::steady_clock::time_point start,
                std::atomic<int>& next, std::vector<LoadOutcome>& outcomes) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return;
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json, text/event-stream");
  headers = curl_slist_append(headers, "MCP-Protocol-Version: 2025-06-18");
  curl_easy_setopt(curl, CURLOPT_URL, plan.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 40000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, RefuseRewind);
  BodyReader reader;
  curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, &reader);
  const long long calls = plan.calls;
  for (int n = next++; n < plan.calls; n = next++) {
    std::this_thread::sleep_until(start + plan.spread * n / calls);
    LoadOutcome& o = outcomes[static_cast<size_t>(n)];
    const std::string body = plan.body(n);
    reader = BodyReader{&body, 0};
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &o.body);
    o.sent = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(curl);
    o.answered = std::chrono::steady_clock::now();
    if (rc == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &o.status);
    } else {
      o.error = curl_easy_strerror(rc);
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace

std::vector<LoadOutcome> RunLoad(
    const LoadPlan& plan,
    const std::function<void(std::chrono::steady_clock::time_point)>& meanwhile) {
  if (plan.url.rfind("http://127.0.0.1:", 0) != 0) {
    throw std::invalid_argument("not a loopback URL: " + plan.url);
  }
  std::vector<LoadOutcome> outcomes(static_cast<size_t>(plan.calls));
  std::atomic<int> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < plan.clients; ++i) {
    clients.emplace_back(CallInTurn, std::cref(plan), start, std::ref(next), std::ref(outcomes));
  }
  meanwhile(start);
  for (std::thread& t : clients) t.join();
  return outcomes;
}

}  // namespace orvane::testing
