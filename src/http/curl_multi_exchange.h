#pragma once
// The asynchronous exchange over libcurl's multi socket interface, on a
// Boost.Asio event loop (Linux).

#include <boost/asio/io_context.hpp>
#include <memory>

#include "http/async_exchange.h"

namespace orvane::http {

// An AsyncExchange bound to |io|: one libcurl multi handle drives every
// exchange started on it, its calls serialized on one strand of |io|, the
// sockets libcurl names watched by |io| and libcurl's timer kept on |io|'s
// clock. Each exchange in flight has an easy handle of its own, taken from a
// list of idle ones that are reused; connections, DNS answers and TLS
// sessions are shared with the synchronous exchange. Outcomes are handed to
// |io|'s threads outside the strand, so a slow |done| holds up no transfer.
// Destroying the exchange lets the exchanges in flight run to their end while
// |io| runs; |io| must outlive it and them.
std::unique_ptr<AsyncExchange> NewCurlMultiExchange(boost::asio::io_context& io);

}  // namespace orvane::http
