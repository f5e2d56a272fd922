#pragma once
// The network threads' loop: where an exception that a completion handler
// let out stops, so that it ends neither a thread nor the process.

#include <boost/asio/io_context.hpp>

namespace orvane::remote {

// Runs |ioc| on the calling thread until it is stopped or has no work left.
// A handler that throws is logged (the exception's text, no more) and the
// loop goes on with the next handler; what the handler owned is released as
// the exception unwinds (a connection's session: its connection is closed).
void RunEventLoop(boost::asio::io_context& ioc);

}  // namespace orvane::remote
