#include "remote/call_gate.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "messages.h"

namespace orvane::remote {

CallGate::CallGate(size_t max_calls, size_t max_bytes)
    : max_calls_(std::max<size_t>(max_calls, 1)), max_bytes_(std::max<size_t>(max_bytes, 1)) {}

std::optional<CallGate::Ticket> CallGate::Admit(size_t body_bytes, std::function<void()> start) {
  std::unique_lock<std::mutex> lock(mu_);
  if (line_.empty() && Fits(body_bytes)) {
    ++calls_;
    bytes_ += body_bytes;
    lock.unlock();
    start();
    return std::nullopt;
  }
  const Ticket ticket = next_ticket_++;
  line_.push_back(Waiting{ticket, body_bytes, std::move(start)});
  return ticket;
}

bool CallGate::Withdraw(Ticket ticket) {
  std::unique_lock<std::mutex> lock(mu_);
  const auto it = std::find_if(line_.begin(), line_.end(),
                               [ticket](const Waiting& w) { return w.ticket == ticket; });
  if (it == line_.end()) return false;
  const bool head = it == line_.begin();
  line_.erase(it);
  // The one behind a withdrawn head may fit where it did not.
  if (head) AdmitWaiting(lock);
  if (calls_ == 0 && line_.empty()) idle_.notify_all();
  return true;
}

bool CallGate::ShortOfBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_ < max_calls_;
}

void CallGate::Leave(size_t body_bytes) {
  std::unique_lock<std::mutex> lock(mu_);
  --calls_;
  bytes_ -= std::min(bytes_, body_bytes);
  AdmitWaiting(lock);
}

bool CallGate::TakeReplyBytes(size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (n > max_bytes_ - bytes_) return false;
  bytes_ += n;
  return true;
}

void CallGate::GiveBack(size_t n) {
  if (n == 0) return;
  std::unique_lock<std::mutex> lock(mu_);
  bytes_ -= std::min(bytes_, n);
  AdmitWaiting(lock);
}

void CallGate::AdmitWaiting(std::unique_lock<std::mutex>& lock) {
  std::vector<std::function<void()>> admitted;
  while (!line_.empty() && Fits(line_.front().bytes)) {
    ++calls_;
    bytes_ += line_.front().bytes;
    admitted.push_back(std::move(line_.front().start));
    line_.pop_front();
  }
  const bool idle = calls_ == 0 && line_.empty();
  lock.unlock();
  if (idle) idle_.notify_all();
  for (auto& start : admitted) start();
  lock.lock();
}

bool CallGate::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_until(lock, deadline, [this] { return calls_ == 0 && line_.empty(); });
}

bool ReplyAccount::Take(size_t n) {
  if (!gate_.TakeReplyBytes(n)) return false;
  taken_ += n;
  return true;
}

std::string ReplyAccount::Refusal() const {
  return std::string(messages::kBufferedBytesFull) + " (" + std::to_string(gate_.max_bytes()) +
         " bytes)";
}

}  // namespace orvane::remote
