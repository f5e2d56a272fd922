#pragma once
// The asynchronous exchange over libcurl's multi socket interface, on a
// Boost.Asio event loop (Linux).

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <span>

#include "http/async_exchange.h"

namespace orvane::http {

// An AsyncExchange bound to |io|: one libcurl multi handle drives every
// exchange started on it, its calls serialized on one strand of |io|, the
// sockets libcurl names watched by |io| and libcurl's timer kept on |io|'s
// clock. Each exchange in flight has an easy handle of its own, taken from a
// list of idle ones that are reused; the multi handle keeps up to 256
// connections open, to itself; DNS answers and TLS sessions are shared with
// every other exchange. Outcomes are handed to |io|'s threads outside the
// strand, so a slow |done| holds up no transfer. Destroying the exchange
// lets the exchanges in flight run to their end while |io| runs; |io| must
// outlive it and them.
std::unique_ptr<AsyncExchange> NewCurlMultiExchange(boost::asio::io_context& io);

// The same over one multi handle on each of |ios| (at least one), each as
// above but keeping open its share of |max_connections| (at least one): an
// exchange started on a thread that runs one of |ios| is driven by that
// one's multi handle and ends on that thread's event loop, so it never
// crosses to another thread; one started on any other thread goes to the
// multi handles in turn. Each of |ios| must outlive the exchange and the
// exchanges in flight on it.
std::unique_ptr<AsyncExchange> NewCurlMultiExchange(std::span<boost::asio::io_context* const> ios,
                                                    size_t max_connections);

}  // namespace orvane::http
