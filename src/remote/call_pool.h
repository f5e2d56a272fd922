#pragma once
// The workers that run the calls of the HTTP front beside its network
// threads. Each call blocks on the Open API while it runs, so a call gets a
// thread of its own: at most |max_calls| run at once (a slot each), and a
// call over that bound waits for a slot in arrival order, or is withdrawn.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::remote {

class CallPool {
 public:
  using Ticket = uint64_t;

  explicit CallPool(size_t max_calls);
  // Waits for the calls that run or wait, then ends the workers.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Runs |job| on a worker: at once when a slot is free (nullopt), else once
  // one frees, and the ticket returned can withdraw it until then.
  std::optional<Ticket> Submit(std::function<void()> job);

  // Withdraws the waiting job of |ticket|: true when it had not started (it
  // never will), false when it has started or ended.
  bool Withdraw(Ticket ticket);

  // Waits until no job runs or waits, or |deadline| passes; true when none
  // does.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

 private:
  void Work();

  const size_t max_calls_;
  std::mutex mu_;
  std::condition_variable work_cv_, idle_cv_;
  std::deque<std::function<void()>> ready_;  // holding a slot, not yet picked up
  std::deque<std::pair<Ticket, std::function<void()>>> waiting_;  // no slot yet
  size_t slots_taken_ = 0;                                        // jobs ready or running
  size_t idle_workers_ = 0;
  Ticket next_ticket_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orvane::remote
