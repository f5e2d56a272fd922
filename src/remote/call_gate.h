#pragma once
// What admits the calls of the HTTP front: at most MCP_MAX_CALLS in flight,
// counted, not run on threads of their own, and the bytes held for request
// bodies and Open API replies together at most MCP_MAX_BUFFERED_BYTES. A call
// over either bound waits in line for room.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "http/exchange.h"

namespace orvane::remote {

class CallGate {
 public:
  using Ticket = uint64_t;

  // Both bounds at least 1.
  CallGate(size_t max_calls, size_t max_bytes);
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Admits a call whose body holds |body_bytes|: takes a slot and those
  // bytes and runs |start| at once (nullopt), or, when either is short,
  // keeps |start| in line and gives its ticket; it then runs, on the thread
  // that made room, once the calls before it are admitted and there is room
  // for it. Calls are admitted in the order they came.
  std::optional<Ticket> Admit(size_t body_bytes, std::function<void()> start);
  // Takes the call of |ticket| out of the line. False when it has been
  // admitted already (or was never in line).
  bool Withdraw(Ticket ticket);
  // Whether a call waiting now lacks bytes rather than a slot.
  bool ShortOfBytes() const;
  // Whether |body_bytes| could never be admitted: more than the byte bound.
  bool NeverFits(size_t body_bytes) const { return body_bytes > max_bytes_; }
  // Ends an admitted call: its slot and its |body_bytes| are given back.
  void Leave(size_t body_bytes);

  // Takes |n| bytes for a reply now, without waiting: false when they would
  // pass the byte bound. Given back with GiveBack.
  bool TakeReplyBytes(size_t n);
  void GiveBack(size_t n);

  // Waits until no call is admitted or in line, or |deadline|: false then.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

  size_t max_bytes() const { return max_bytes_; }

 private:
  struct Waiting {
    Ticket ticket;
    size_t bytes;
    std::function<void()> start;
  };
  // Admits what the line's head can now, under |lock|, and runs them
  // without it.
  void AdmitWaiting(std::unique_lock<std::mutex>& lock);
  bool Fits(size_t bytes) const { return calls_ < max_calls_ && bytes <= max_bytes_ - bytes_; }

  const size_t max_calls_, max_bytes_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  size_t calls_ = 0;  // admitted, not yet left
  size_t bytes_ = 0;  // bodies of admitted calls and replies held
  std::deque<Waiting> line_;
  Ticket next_ticket_ = 1;
};

// The reply bytes of one Open API exchange, taken from a gate as they arrive
// and given back when the account is destroyed; a reply that would pass the
// gate's byte bound fails the exchange, saying so.
class ReplyAccount final : public http::ReplyBudget {
 public:
  explicit ReplyAccount(CallGate& gate) : gate_(gate) {}
  ~ReplyAccount() override { gate_.GiveBack(taken_); }
  ReplyAccount(const ReplyAccount&) = delete;
  ReplyAccount& operator=(const ReplyAccount&) = delete;

  bool Take(size_t n) override;
  std::string Refusal() const override;

 private:
  CallGate& gate_;
  size_t taken_ = 0;
};

}  // namespace orvane::remote
