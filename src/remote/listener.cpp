#include "remote/listener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <exception>
#include <utility>

#include "log/log.h"

namespace orvane::remote {

Listener::Listener(std::vector<net::io_context*> ios, FrontState& front, size_t max_connections)
    : ios_(std::move(ios)),
      front_(front),
      max_connections_(max_connections),
      acceptor_(net::make_strand(*ios_.front())),
      retry_(acceptor_.get_executor()) {}

Expected<uint16_t> Listener::Open(const tcp::endpoint& endpoint) {
  beast::error_code ec;
  auto failed = [&](const char* what) {
    return Fail("listen " + std::string(what) + ": " + ec.message());
  };
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return failed("open");
  acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (ec) return failed("set option");
  if (endpoint.address().is_v6()) {
    acceptor_.set_option(net::ip::v6_only(true), ec);
    if (ec) return failed("set option");
  }
  acceptor_.bind(endpoint, ec);
  if (ec) return failed("bind");
  acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen");
  const tcp::endpoint bound = acceptor_.local_endpoint(ec);
  if (ec) return failed("address");
  return bound.port();
}

void Listener::Run() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->Accept(); });
}

void Listener::Stop() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    self->retry_.cancel();
    // The pending accept ends (a connection it already took still comes to
    // OnAccept and is served), then the queue is emptied without waiting.
    self->acceptor_.cancel(ignored);
    beast::error_code ec;
    self->acceptor_.non_blocking(true, ec);
    while (!ec) {
      tcp::socket socket(net::make_strand(self->NextLoop()));
      self->acceptor_.accept(socket, ec);
      if (!ec) self->Serve(std::move(socket));
    }
    self->acceptor_.close(ignored);
  });
}

net::io_context& Listener::NextLoop() {
  net::io_context& next = *ios_[next_];
  next_ = (next_ + 1) % ios_.size();
  return next;
}

void Listener::Accept() {
  if (!acceptor_.is_open()) return;
  acceptor_.async_accept(net::make_strand(NextLoop()),
                         [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                           self->OnAccept(ec, std::move(socket));
                         });
}

void Listener::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted) return;
  if (ec) {
    if (!acceptor_.is_open()) return;
    // Out of descriptors or memory: wait a little rather than spin.
    log::Line("accept failed", {{"why", ec.message()}});
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self = shared_from_this()](beast::error_code wait) {
      if (!wait) self->Accept();
    });
    return;
  }
  // Taken before a stop closed the socket, it is served all the same.
  Serve(std::move(socket));
  if (!acceptor_.is_open() || front_.draining.load()) return;
  try {
    Accept();
  } catch (const std::exception& e) {
    log::Line("accept failed", {{"why", e.what()}});
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self = shared_from_this()](beast::error_code wait) {
      if (!wait) self->Accept();
    });
  }
}

void Listener::Serve(tcp::socket socket) {
  if (front_.Open() >= max_connections_) {
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  // Out of memory for the session: this connection is closed (its socket
  // goes with the exception), and accepting goes on.
  try {
    std::make_shared<Session>(std::move(socket), front_)->Start();
  } catch (const std::exception& e) {
    log::Line("accepted connection dropped", {{"why", e.what()}});
  }
}

}  // namespace orvane::remote
