#include "remote/session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <utility>
#include <vector>

#include "log/log.h"
#include "mcp/jsonrpc.h"
#include "mcp/server.h"
#include "messages.h"

namespace orvane::remote {

namespace http = beast::http;

namespace {

std::optional<std::string> Header(const http::request<http::string_body>& req,
                                  std::string_view name) {
  const auto it = req.find(beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

std::string PeerOf(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "?";
  const net::ip::address a = peer.address();
  return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" +
         std::to_string(peer.port());
}

}  // namespace

size_t FrontState::Open() {
  std::lock_guard<std::mutex> lock(mu);
  return sessions.size();
}

void FrontState::Drain() {
  draining.store(true);
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (Session* s : sessions) {
      // A session being destroyed has no owner left: skip it.
      if (auto owned = s->weak_from_this().lock()) open.push_back(std::move(owned));
    }
  }
  for (auto& s : open) s->CloseIfIdle();
}

Session::Session(tcp::socket&& socket, FrontState& front)
    : front_(front),
      stream_(std::move(socket)),
      slot_timer_(stream_.get_executor()),
      peer_(PeerOf(stream_.socket())),
      connected_(std::chrono::steady_clock::now()) {
  std::lock_guard<std::mutex> lock(front_.mu);
  front_.sessions.insert(this);
}

Session::~Session() {
  std::lock_guard<std::mutex> lock(front_.mu);
  front_.sessions.erase(this);
}

void Session::Start() {
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->AwaitRequest(); });
}

void Session::CloseIfIdle() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->waiting_for_request_) self->Close();
  });
}

void Session::AwaitRequest() {
  if (closed_) return;
  if (front_.draining.load() && buffer_.size() == 0) return Close();
  parser_.emplace();
  parser_->header_limit(kMaxHeadBytes);
  parser_->body_limit(mcp::kMaxLineBytes);
  if (buffer_.size() > 0) return ReadHead();
  // Until its first byte the connection waits for a request, and a stop
  // closes it: the first request's head must come within kHeadTime of the
  // connection, a kept-alive connection may stay idle for kIdleTime.
  waiting_for_request_ = true;
  if (first_request_) {
    stream_.expires_at(connected_ + kHeadTime);
  } else {
    stream_.expires_after(kIdleTime);
  }
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            self->waiting_for_request_ = false;
                            if (ec) return self->Close();
                            self->buffer_.commit(n);
                            self->ReadHead();
                          });
}

void Session::ReadHead() {
  if (first_request_) {
    stream_.expires_at(connected_ + kHeadTime);
  } else {
    stream_.expires_after(kHeadTime);
  }
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
}

void Session::OnHead(beast::error_code ec) {
  if (ec) return Refuse(ec);
  started_ = std::chrono::steady_clock::now();
  first_request_ = false;
  const auto& req = parser_->get();
  // A client that waits for leave to send its body gets it at once.
  if (beast::iequals(req[http::field::expect], "100-continue")) {
    auto go_on =
        std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
    stream_.expires_after(kWriteTime);
    http::async_write(stream_, *go_on,
                      [self = shared_from_this(), go_on](beast::error_code ec2, size_t) {
                        if (ec2) return self->Close();
                        self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

void Session::ReadBody() {
  stream_.expires_after(kBodyTime);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
}

void Session::OnBody(beast::error_code ec) {
  if (ec) return Refuse(ec);
  stream_.expires_never();
  const auto& req = parser_->get();
  head_ = RequestHead{};
  head_.method = std::string(req.method_string());
  head_.target = std::string(req.target());
  head_.host = Header(req, "Host");
  head_.origin = Header(req, "Origin");
  head_.authorization = Header(req, "Authorization");
  head_.content_type = Header(req, "Content-Type");
  head_.accept = Header(req, "Accept");
  head_.protocol_version = Header(req, "MCP-Protocol-Version");
  tool_.clear();
  if (std::optional<Answer> early = front_.routes.Screen(head_)) {
    return Write(std::move(*early), false);
  }
  body_ = std::move(parser_->get().body());
  Dispatch();
}

void Session::Dispatch() {
  const size_t bytes = body_.size();
  if (front_.gate.NeverFits(bytes)) {
    body_.clear();
    body_.shrink_to_fit();
    return Write(ErrorAnswer(503, -32000,
                             "Service Unavailable: " + std::string(messages::kBufferedBytesFull) +
                                 " (" + std::to_string(front_.gate.max_bytes()) +
                                 " bytes) even with no other call"),
                 false);
  }
  auto self = shared_from_this();
  // Admitted now or later, on any thread: the call runs on this strand.
  ticket_ = front_.gate.Admit(bytes, [self, bytes] {
    net::post(self->stream_.get_executor(), [self, bytes] { self->RunCall(bytes); });
  });
  if (!ticket_) return;
  slot_timer_.expires_after(kSlotWait);
  slot_timer_.async_wait([self](beast::error_code ec) { self->OnSlotWaitOver(ec); });
}

void Session::RunCall(size_t bytes) {
  ticket_.reset();
  slot_timer_.cancel();
  auto self = shared_from_this();
  front_.routes.HandleAsync(head_, body_, [self, bytes](Answer answer) {
    net::post(self->stream_.get_executor(), [self, bytes, answer = std::move(answer)]() mutable {
      self->front_.gate.Leave(bytes);
      self->Write(std::move(answer), false);
    });
  });
  // The body has been read into the message; the call needs it no more.
  body_.clear();
  body_.shrink_to_fit();
}

void Session::OnSlotWaitOver(beast::error_code ec) {
  if (ec || !ticket_) return;
  const bool short_of_bytes = front_.gate.ShortOfBytes();
  if (!front_.gate.Withdraw(*ticket_)) return;
  ticket_.reset();
  body_.clear();
  body_.shrink_to_fit();
  Answer busy =
      short_of_bytes
          ? ErrorAnswer(503, -32000,
                        "Service Unavailable: " + std::string(messages::kBufferedBytesFull) + " (" +
                            std::to_string(front_.gate.max_bytes()) + " bytes), try again")
          : ErrorAnswer(503, -32000, "Service Unavailable: too many calls at once, try again");
  busy.headers.emplace_back("Retry-After", "1");
  Write(std::move(busy), false);
}

void Session::Refuse(beast::error_code ec) {
  if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
      ec == net::error::operation_aborted || ec == net::error::eof ||
      ec == net::error::connection_reset || !parser_ || !stream_.socket().is_open()) {
    return Close();
  }
  if (started_ == std::chrono::steady_clock::time_point{}) {
    started_ = std::chrono::steady_clock::now();
  }
  head_ = RequestHead{};
  if (parser_->is_header_done()) {
    head_.method = std::string(parser_->get().method_string());
    head_.target = std::string(parser_->get().target());
  }
  tool_.clear();
  if (ec == http::error::body_limit) {
    return Write(ErrorAnswer(413, -32000, "Payload Too Large: the body is over 16 MiB"), true);
  }
  if (ec == http::error::header_limit) {
    return Write(
        ErrorAnswer(431, -32000, "Request Header Fields Too Large: the head is over 16 KiB"), true);
  }
  Write(ErrorAnswer(400, -32000, "Bad Request: " + ec.message()), true);
}

void Session::Write(Answer answer, bool close) {
  const bool keep_alive = !close && !front_.draining.load() && parser_ &&
                          parser_->is_header_done() && parser_->get().keep_alive();
  response_ = {};
  response_.version(parser_ && parser_->is_header_done() ? parser_->get().version() : 11);
  response_.result(static_cast<unsigned>(answer.status));
  if (!answer.body.empty()) response_.set(http::field::content_type, "application/json");
  for (const auto& [name, value] : answer.headers) response_.set(name, value);
  response_.body() = std::move(answer.body);
  response_.keep_alive(keep_alive);
  response_.prepare_payload();
  tool_ = std::move(answer.tool);
  log_fields_ = std::move(answer.log_fields);

  stream_.expires_after(kWriteTime);
  http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, size_t) {
    self->OnWrite(ec);
  });
}

void Session::OnWrite(beast::error_code ec) {
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started_);
  std::vector<log::LogField> fields;
  const std::string status = std::to_string(response_.result_int());
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1fms", static_cast<double>(took.count()) / 1000.0);
  const std::string_view path = Routes::PathOf(head_.target);
  fields.emplace_back("method", head_.method);
  fields.emplace_back("path", path);
  fields.emplace_back("status", status);
  fields.emplace_back("took", ms);
  if (!tool_.empty()) fields.emplace_back("tool", tool_);
  for (const auto& [name, value] : log_fields_) fields.emplace_back(name, value);
  fields.emplace_back("peer", peer_);
  log::Line("http request", fields);
  started_ = {};

  if (ec || !response_.keep_alive()) return Close();
  response_ = {};
  AwaitRequest();
}

void Session::Close() {
  if (closed_) return;
  closed_ = true;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace orvane::remote
