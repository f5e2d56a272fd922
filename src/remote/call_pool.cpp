#include "remote/call_pool.h"

#include <algorithm>

namespace orvane::remote {

CallPool::CallPool(size_t max_calls) : max_calls_(std::max<size_t>(max_calls, 1)) {}

CallPool::~CallPool() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    idle_cv_.wait(lock, [this] { return slots_taken_ == 0 && waiting_.empty(); });
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

std::optional<CallPool::Ticket> CallPool::Submit(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mu_);
  if (slots_taken_ >= max_calls_) {
    const Ticket ticket = next_ticket_++;
    waiting_.emplace_back(ticket, std::move(job));
    return ticket;
  }
  ++slots_taken_;
  ready_.push_back(std::move(job));
  // A worker for each running call: one is started when none is free.
  if (idle_workers_ < ready_.size()) workers_.emplace_back([this] { Work(); });
  lock.unlock();
  work_cv_.notify_one();
  return std::nullopt;
}

bool CallPool::Withdraw(Ticket ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                               [ticket](const auto& w) { return w.first == ticket; });
  if (it == waiting_.end()) return false;
  waiting_.erase(it);
  if (slots_taken_ == 0 && waiting_.empty()) idle_cv_.notify_all();
  return true;
}

bool CallPool::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_cv_.wait_until(lock, deadline,
                             [this] { return slots_taken_ == 0 && waiting_.empty(); });
}

void CallPool::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_workers_;
    work_cv_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    --idle_workers_;
    if (ready_.empty()) return;  // stopping
    std::function<void()> job = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    // The slot passes to the first waiting job, if any.
    if (!waiting_.empty()) {
      ready_.push_back(std::move(waiting_.front().second));
      waiting_.pop_front();
      work_cv_.notify_one();
    } else {
      --slots_taken_;
      if (slots_taken_ == 0) idle_cv_.notify_all();
    }
  }
}

}  // namespace orvane::remote
