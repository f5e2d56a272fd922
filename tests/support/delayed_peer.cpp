#include "support/delayed_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace orvane::testing {
namespace {

// The Content-Length of a request head (lower-cased), 0 when it has none.
size_t ContentLength(std::string head) {
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
}

}  // namespace

DelayedPeer::DelayedPeer(uint16_t port, DelayedScript script) : script_(std::move(script)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (listen_fd_ >= 0) setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listen_fd_, 4096) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listen_fd_ >= 0) close(listen_fd_);
    throw std::runtime_error("delayed peer cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  Add(listen_fd_);
  thread_ = std::thread([this] { Run(); });
}

DelayedPeer::~DelayedPeer() {
  stop_ = true;
  thread_.join();
  for (const auto& [fd, c] : open_) close(fd);
  close(epoll_fd_);
  close(listen_fd_);
}

int DelayedPeer::requests_to(const std::string& path) const {
  std::lock_guard<std::mutex> lock(counts_mu_);
  const auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void DelayedPeer::Add(int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
}

void DelayedPeer::Run() {
  while (!stop_) {
    int timeout = 50;
    if (!due_.empty()) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(due_.begin()->first - Clock::now());
      timeout = static_cast<int>(std::max<long>(0, std::min<long>(50, wait.count())));
    }
    epoll_event events[256];
    const int n = epoll_wait(epoll_fd_, events, 256, timeout);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listen_fd_) {
        for (;;) {
          const int c = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          open_[c];
          Add(c);
        }
        continue;
      }
      Read(fd);
    }
    // Every request whose time has come is answered, and its connection
    // closed.
    while (!due_.empty() && due_.begin()->first <= Clock::now()) {
      const auto [fd, body] = due_.begin()->second;
      due_.erase(due_.begin());
      const std::string answer =
          "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n"
          "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      (void)!write(fd, answer.data(), answer.size());
      --in_flight_;
      Drop(fd);
    }
  }
}

void DelayedPeer::Drop(int fd) {
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  open_.erase(fd);
  close(fd);
}

void DelayedPeer::Read(int fd) {
  auto it = open_.find(fd);
  if (it == open_.end()) return;
  char buf[4096];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
      it->second.in.append(buf, static_cast<size_t>(got));
      continue;
    }
    if (got == 0 || errno != EAGAIN) {
      // The client went away: nothing to answer.
      for (auto d = due_.begin(); d != due_.end(); ++d) {
        if (d->second.first == fd) {
          due_.erase(d);
          --in_flight_;
          break;
        }
      }
      Drop(fd);
      return;
    }
    break;
  }
  Connection& c = it->second;
  if (c.queued) return;
  const size_t head_end = c.in.find("\r\n\r\n");
  if (head_end == std::string::npos) return;
  // The whole body first: the answer never comes before the request is in.
  if (c.in.size() < head_end + 4 + ContentLength(c.in.substr(0, head_end + 2))) return;
  // "POST /path?query HTTP/1.1": the script answers the path.
  const size_t start = c.in.find(' ') + 1;
  std::string path = c.in.substr(start, c.in.find(' ', start) - start);
  path = path.substr(0, path.find('?'));
  c.queued = true;
  ++requests_;
  {
    std::lock_guard<std::mutex> lock(counts_mu_);
    ++counts_[path];
  }
  DelayedReply reply = script_(path);
  most_in_flight_ = std::max(most_in_flight_.load(), ++in_flight_);
  due_.emplace(Clock::now() + reply.delay, std::make_pair(fd, std::move(reply.body)));
}

bool RaiseOpenFileLimit(uint64_t connections) {
  const rlim_t wanted = 2 * connections + 256;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max < wanted) limit.rlim_max = wanted;  // allowed to root
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace orvane::testing
