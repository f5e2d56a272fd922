#pragma once
// A bare TCP listener on 127.0.0.1 for peers that misbehave in ways an HTTP
// server library will not: cut replies, lying lengths, silence. It counts the
// connections it accepts.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class RawPeer {
 public:
  // Handles one accepted connection |fd| in its own thread. True: close it
  // on return; false: keep it open, unread, until the peer stops.
  using Serve = std::function<bool(int fd)>;

  // Listens on 127.0.0.1:|port| (0 picks a free port), retrying briefly
  // while the port is busy; throws std::runtime_error when it cannot bind. An
  // empty |serve| holds every connection open without reading or writing
  // anything.
  RawPeer(int port, Serve serve);
  // Stops listening, cuts every open connection and joins all threads.
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // The port it listens on.
  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void AcceptLoop();

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<int> open_fds_;
  std::vector<std::thread> serve_threads_;
};

// Reads one HTTP request from |fd|: the head and a body of its
// Content-Length. Returns what was read; shorter on close or after
// |timeout_ms| without data.
std::string ReadHttpRequest(int fd, int timeout_ms = 10000);

// Writes all of |data| to |fd|; false when the peer has gone.
bool WriteAll(int fd, const std::string& data);

}  // namespace orvane::testing
