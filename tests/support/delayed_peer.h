#pragma once
// A loopback HTTP peer on one thread (epoll) that holds thousands of
// requests at once: each is answered a delay after it arrived, with the body
// that a script gives for its path, and its connection then closed. It counts
// the requests to each path and how many it held unanswered at one moment.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::testing {

// The answer to one request: 200 with |body|, |delay| after it arrived.
struct DelayedReply {
  std::chrono::milliseconds delay{0};
  std::string body;
};

// Gives the answer to a request for |path| (without any query).
using DelayedScript = std::function<DelayedReply(const std::string& path)>;

class DelayedPeer {
 public:
  // Listens on 127.0.0.1:|port| (0: a free one); throws when it cannot.
  DelayedPeer(uint16_t port, DelayedScript script);
  ~DelayedPeer();
  DelayedPeer(const DelayedPeer&) = delete;
  DelayedPeer& operator=(const DelayedPeer&) = delete;

  int port() const { return port_; }
  // The most requests held unanswered at one moment.
  int most_in_flight() const { return most_in_flight_.load(); }
  // How many requests came, in all and to |path|.
  int requests() const { return requests_.load(); }
  int requests_to(const std::string& path) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    std::string in;  // what it sent so far
    bool queued = false;
  };

  void Add(int fd);
  void Run();
  void Read(int fd);
  void Drop(int fd);

  DelayedScript script_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::map<int, Connection> open_;
  // When each held request is due: its connection and its answer.
  std::multimap<Clock::time_point, std::pair<int, std::string>> due_;
  int in_flight_ = 0;
  std::atomic<int> most_in_flight_{0};
  std::atomic<int> requests_{0};
  mutable std::mutex counts_mu_;
  std::map<std::string, int> counts_;  // under counts_mu_
  std::thread thread_;                 // last: started once the rest is set up
};

// Enough open files for both ends of |connections| loopback connections and
// the rest of the process: false when the limit cannot be raised that far.
bool RaiseOpenFileLimit(uint64_t connections);

}  // namespace orvane::testing
