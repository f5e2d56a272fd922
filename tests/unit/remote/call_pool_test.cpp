#include "remote/call_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvane::remote {
namespace {

using Clock = std::chrono::steady_clock;

// A gate that holds the jobs until the test opens it, counting how many run
// at once.
struct Gate {
  void Pass() {
    std::unique_lock<std::mutex> lock(mu);
    ++inside;
    most = std::max(most, inside);
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
    --inside;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
  bool WaitInside(int n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return inside == n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0, most = 0;
  bool open = false;
};

// Every slot's job runs at once, each on a thread of its own; the ones over
// the bound wait in arrival order, can be withdrawn until they start, and
// run as slots free.
TEST(CallPool, RunsUpToTheBoundAtOnceAndQueuesTheRest) {
  Gate gate;
  std::mutex order_mu;
  std::vector<int> order;
  std::atomic<int> done{0};
  {
    CallPool pool(3);
    std::vector<std::optional<CallPool::Ticket>> tickets;
    for (int i = 0; i < 6; ++i) {
      tickets.push_back(pool.Submit([&, i] {
        {
          std::lock_guard<std::mutex> lock(order_mu);
          order.push_back(i);
        }
        gate.Pass();
        ++done;
      }));
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(tickets[i].has_value()) << i;
    for (int i = 3; i < 6; ++i) ASSERT_TRUE(tickets[i].has_value()) << i;
    // The three with a slot run together: none holds up another.
    EXPECT_TRUE(gate.WaitInside(3));
    EXPECT_FALSE(pool.WaitIdle(Clock::now() + std::chrono::milliseconds(50)));
    // A waiting job can be withdrawn once, and then never runs.
    EXPECT_TRUE(pool.Withdraw(*tickets[4]));
    EXPECT_FALSE(pool.Withdraw(*tickets[4]));
    gate.Open();
    EXPECT_TRUE(pool.WaitIdle(Clock::now() + std::chrono::seconds(5)));
    // A job that ran can no longer be withdrawn.
    EXPECT_FALSE(pool.Withdraw(*tickets[3]));
  }
  EXPECT_EQ(done.load(), 5);
  EXPECT_EQ(gate.most, 3);
  ASSERT_EQ(order.size(), 5u);
  // The waiting ones started in arrival order, after the first three.
  EXPECT_EQ(order[3], 3);
  EXPECT_EQ(order[4], 5);
}

}  // namespace
}  // namespace orvane::remote
