#include "support/raw_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "json/reader.h"

namespace orvane::testing {

RawPeer::RawPeer(int port, Serve serve) : serve_(std::move(serve)) {
  signal(SIGPIPE, SIG_IGN);
  if (pipe(stop_pipe_) != 0) throw std::runtime_error("pipe failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    int yes = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(listen_fd_, 16) == 0) {
      break;
    }
    close(listen_fd_);
    listen_fd_ = -1;
    if (std::chrono::steady_clock::now() > deadline) {
      close(stop_pipe_[0]);
      close(stop_pipe_[1]);
      throw std::runtime_error("raw peer cannot bind 127.0.0.1:" + std::to_string(port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

RawPeer::~RawPeer() {
  const char stop = 's';
  (void)!write(stop_pipe_[1], &stop, 1);
  accept_thread_.join();
  close(listen_fd_);
  {
    // Cutting the connections wakes any serve thread blocked on one.
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : serve_threads_) t.join();
  for (int fd : open_fds_) close(fd);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

void RawPeer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.push_back(fd);
    if (!serve_) continue;
    serve_threads_.emplace_back([this, fd] {
      if (!serve_(fd)) return;
      std::lock_guard<std::mutex> inner(mu_);
      for (int& open : open_fds_) {
        if (open == fd) {
          close(fd);
          open = -1;  // shutdown(-1) and close(-1) on stop are harmless
        }
      }
    });
  }
}

std::string ReadHttpRequest(int fd, int timeout_ms) {
  std::string in;
  size_t wanted = std::string::npos;  // total length once the head is complete
  while (in.size() < wanted) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    char buf[8192];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    const size_t head_end = in.find("\r\n\r\n");
    if (wanted != std::string::npos || head_end == std::string::npos) continue;
    wanted = head_end + 4;
    // The body length, from the first Content-Length line of the head.
    size_t pos = in.find("\r\n");
    while (pos < head_end) {
      const size_t next = in.find("\r\n", pos + 2);
      const std::string line = in.substr(pos + 2, next - pos - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos &&
          json::EqualFoldAscii(line.substr(0, colon), "content-length")) {
        wanted += std::stoul(line.substr(colon + 1));
        break;
      }
      pos = next;
    }
  }
  return in;
}

bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace orvane::testing
