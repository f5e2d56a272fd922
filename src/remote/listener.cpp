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
    self->acceptor_.close(ignored);
  });
}

void Listener::Accept() {
  if (!acceptor_.is_open()) return;
  net::io_context& next = *ios_[next_];
  next_ = (next_ + 1) % ios_.size();
  acceptor_.async_accept(net::make_strand(next),
                         [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                           self->OnAccept(ec, std::move(socket));
                         });
}

void Listener::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors or memory: wait a little rather than spin.
    log::Line("accept failed", {{"why", ec.message()}});
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self = shared_from_this()](beast::error_code wait) {
      if (!wait) self->Accept();
    });
    return;
  }
  if (front_.draining.load() || front_.Open() >= max_connections_) {
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    // Out of memory for the session: this connection is closed (its socket
    // goes with the exception), and accepting goes on.
    try {
      std::make_shared<Session>(std::move(socket), front_)->Start();
    } catch (const std::exception& e) {
      log::Line("accepted connection dropped", {{"why", e.what()}});
    }
  }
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

}  // namespace orvane::remote
