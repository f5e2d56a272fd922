#pragma once
// One connection of the HTTP front (Boost.Beast): the session owns its
// stream, its buffer and the parser of the request being read, reads a
// request within the time limits, hands it to the routes (a call admitted by
// the call gate, then run without a thread of its own) and writes the answer, then waits for the
// next request on the kept-alive connection.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "remote/call_gate.h"
#include "remote/routes.h"

namespace orvane::remote {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The bounds of a connection.
inline constexpr size_t kMaxHeadBytes = size_t{16} << 10;
inline constexpr std::chrono::seconds kHeadTime{10};
inline constexpr std::chrono::seconds kBodyTime{30};
inline constexpr std::chrono::seconds kIdleTime{60};
inline constexpr std::chrono::seconds kWriteTime{30};
// How long a call waits for a slot (and the bytes of its body) before it is
// answered 503.
inline constexpr std::chrono::seconds kSlotWait{30};

class Session;

// What every session shares: the routes, the call gate, and the open
// sessions, so that a stop can close the idle ones.
struct FrontState {
  FrontState(Routes& routes, CallGate& gate) : routes(routes), gate(gate) {}

  Routes& routes;
  CallGate& gate;
  std::atomic<bool> draining{false};
  std::mutex mu;
  std::set<Session*> sessions;  // the open ones; guarded by |mu|

  // The number of open sessions.
  size_t Open();
  // From now on no answer keeps its connection open, and every session
  // waiting for a request is closed.
  void Drain();
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // A session on |socket| (accepted on its own strand), counted open in
  // |front| until it is destroyed.
  Session(tcp::socket&& socket, FrontState& front);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts reading the first request.
  void Start();
  // Closes the connection when it waits for a request (on its strand).
  void CloseIfIdle();

 private:
  void AwaitRequest();
  void ReadHead();
  void OnHead(beast::error_code ec);
  void ReadBody();
  void OnBody(beast::error_code ec);
  void Dispatch();
  // Runs the admitted call whose body holds |bytes|.
  void RunCall(size_t bytes);
  void OnSlotWaitOver(beast::error_code ec);
  void Write(Answer answer, bool close);
  void OnWrite(beast::error_code ec);
  // Answers a request that could not be read, then closes; a peer that went
  // away or ran out of time is closed without an answer.
  void Refuse(beast::error_code ec);
  void Close();

  FrontState& front_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<beast::http::request_parser<beast::http::string_body>> parser_;
  beast::http::response<beast::http::string_body> response_;
  net::steady_timer slot_timer_;
  std::optional<CallGate::Ticket> ticket_;
  RequestHead head_;
  std::string body_;
  std::string peer_;
  std::string tool_;
  std::vector<std::pair<std::string, std::string>> log_fields_;
  std::chrono::steady_clock::time_point connected_;
  std::chrono::steady_clock::time_point started_;
  bool first_request_ = true;
  bool waiting_for_request_ = false;
  bool closed_ = false;
};

}  // namespace orvane::remote
