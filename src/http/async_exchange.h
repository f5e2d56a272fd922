#pragma once
// The HTTP exchange for a server that serves many calls at once: a request is
// started and its outcome handed to a callback, so one thread can keep many
// exchanges waiting on their peers. Same requests, rules and outcomes as
// Exchange::Send (exchange.h).

#include <functional>
#include <string>

#include "http/exchange.h"
#include "result.h"

namespace orvane::http {

// What an exchange started by AsyncExchange::Start ends with: the reply body,
// or the failure Exchange::Send would give for the same request and peer.
using ExchangeDone = std::function<void(Expected<std::string>)>;

class AsyncExchange {
 public:
  virtual ~AsyncExchange() = default;
  // Starts sending |request| and returns at once. |done| is called exactly
  // once with the outcome, never from inside Start, on a thread of the event
  // loop the exchange runs on. The time limit counts from this call.
  virtual void Start(Request request, ExchangeDone done) = 0;
};

}  // namespace orvane::http
