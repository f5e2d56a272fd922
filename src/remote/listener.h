#pragma once
// The HTTP front's listening socket (Boost.Asio): accepts connections, each
// on a strand of its own with a session, the event loops taking them in
// turn, while fewer than the bound are open; one over the bound is closed at
// once.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "remote/session.h"
#include "result.h"

namespace orvane::remote {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Accepts on the first of |ios| (at least one), and puts each connection on
  // the next of them in turn. |front| and |ios| must outlive the listener.
  Listener(std::vector<net::io_context*> ios, FrontState& front, size_t max_connections);

  // Binds and listens on |endpoint|: the port bound (the one picked for port
  // 0), or the system's error.
  Expected<uint16_t> Open(const tcp::endpoint& endpoint);
  // Starts accepting.
  void Run();
  // Stops accepting and closes the socket, after taking the connections the
  // system had already accepted on it (closing it would reset them): each
  // gets its first request answered.
  void Stop();

 private:
  void Accept();
  void OnAccept(beast::error_code ec, tcp::socket socket);
  // Starts a session on |socket|, or closes it when the bound is reached.
  void Serve(tcp::socket socket);
  // The event loop the next connection goes to.
  net::io_context& NextLoop();

  const std::vector<net::io_context*> ios_;
  size_t next_ = 0;  // the one of |ios_| the next connection goes to; on the acceptor's strand
  FrontState& front_;
  const size_t max_connections_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
};

}  // namespace orvane::remote
