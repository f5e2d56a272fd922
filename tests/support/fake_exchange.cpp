#include "support/fake_exchange.h"

#include <algorithm>
#include <utility>

namespace orvane::testing {

std::string_view UrlPath(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t slash = url.find('/', host);
  if (slash == std::string_view::npos) return "/";
  const size_t end = url.find_first_of("?#", slash);
  return url.substr(slash, end == std::string_view::npos ? std::string_view::npos : end - slash);
}

FakeExchange::FakeExchange(Expected<std::string> default_reply)
    : default_reply_(std::move(default_reply)) {}

Expected<std::string> FakeExchange::Send(const http::Request& request) {
  std::unique_lock<std::mutex> lock(mu_);
  requests_.push_back(request);
  const std::string path(UrlPath(request.url));
  auto is_held = [&] {
    return std::find(held_paths_.begin(), held_paths_.end(), path) != held_paths_.end();
  };
  if (is_held()) {
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !is_held(); });
    --held_;
  }
  if (auto scripted = replies_.find(path); scripted != replies_.end()) return scripted->second;
  return default_reply_;
}

void FakeExchange::Reply(const std::string& path, Expected<std::string> reply) {
  const std::lock_guard<std::mutex> lock(mu_);
  replies_.insert_or_assign(path, std::move(reply));
}

void FakeExchange::ReplyDefault(Expected<std::string> reply) {
  const std::lock_guard<std::mutex> lock(mu_);
  default_reply_ = std::move(reply);
}

void FakeExchange::Hold(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mu_);
  held_paths_.push_back(path);
}

void FakeExchange::Release() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    held_paths_.clear();
  }
  changed_.notify_all();
}

bool FakeExchange::WaitForHeld(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

std::vector<http::Request> FakeExchange::requests() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<http::Request> FakeExchange::requests_to(std::string_view path) const {
  const std::lock_guard<std::mutex> lock(mu_);
  std::vector<http::Request> seen;
  for (const http::Request& request : requests_) {
    if (UrlPath(request.url) == path) seen.push_back(request);
  }
  return seen;
}

void FakeExchange::ClearRequests() {
  const std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

}  // namespace orvane::testing
