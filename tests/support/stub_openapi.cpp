#include "support/stub_openapi.h"

#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "brotli.h"
#include "support/endpoints.h"

namespace orvane::testing {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

RecordedRequest Record(const httplib::Request& req) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  const size_t q = req.target.find('?');
  rec.path = req.target.substr(0, q);
  if (q != std::string::npos) rec.query = req.target.substr(q + 1);
  rec.body = req.body;
  for (const auto& [name, value] : req.headers) {
    std::string key = Lower(name);
    // The server library files the peer's addresses among the headers.
    if (key == "remote_addr" || key == "remote_port" || key == "local_addr" ||
        key == "local_port") {
      continue;
    }
    rec.headers[std::move(key)] = value;
  }
  rec.remote_port = req.remote_port;
  return rec;
}

}  // namespace

StubOpenApi::StubOpenApi(int port, int threads) : server_(std::make_unique<httplib::Server>()) {
  // A client that gives up mid-reply must not kill the test process.
  signal(SIGPIPE, SIG_IGN);
  // Keep connections open so that reuse is observable; idle ones close soon
  // so that the destructor never waits long for them.
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(2);
  // A thread serves one connection while it is kept alive: enough of them
  // for every connection that several servers' calls at once open.
  server_->new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<size_t>(threads));
  };
  // Answers go out in more than one write; without this each reuse of a
  // kept-alive connection waits for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // Rebinding right after a previous stub is fine; sharing the port with a
  // live listener (the library's default) would split the requests.
  // The socket is kept to raise its listen backlog once bound.
  server_->set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_socket_ = sock;
  });

  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    const RecordedRequest rec = Record(req);
    std::function<StubReply(const RecordedRequest&)> route;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(rec);
      auto it = routes_.find(rec.path);
      if (it != routes_.end()) route = it->second;
    }
    StubReply reply;
    if (route) {
      reply = route(rec);
    } else {
      reply.status = 404;
      reply.body = R"({"code":404,"msg":"no such path"})";
    }
    if (reply.delay_ms > 0) {
      std::unique_lock<std::mutex> lock(mu_);
      stop_cv_.wait_for(lock, std::chrono::milliseconds(reply.delay_ms),
                        [this] { return stopping_; });
    }
    res.status = reply.status;
    std::string encoding = reply.content_encoding;
    if (reply.brotli && encoding.empty()) encoding = "br";
    if (!encoding.empty()) res.set_header("Content-Encoding", encoding);
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.brotli ? mock::BrotliCompress(reply.body).value() : reply.body,
                    "application/json");
  };
  const std::string any = ".*";
  server_->Get(any, handler);
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Delete(any, handler);
  server_->Patch(any, handler);
  server_->Options(any, handler);

  // A previous stub on the same port may still be closing: retry briefly.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    if (port == 0) {
      port_ = server_->bind_to_any_port("127.0.0.1");
      if (port_ > 0) break;
    } else if (server_->bind_to_port("127.0.0.1", port)) {
      port_ = port;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("stub Open API cannot bind 127.0.0.1:" + std::to_string(port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The library listens with a backlog of 5: connections opened at once
  // beyond that lose their SYN and wait a second for its retransmission.
  // Listening again on the bound socket raises it.
  if (listen_socket_ >= 0) ::listen(listen_socket_, 1024);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect once the server runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubOpenApi::~StubOpenApi() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string StubOpenApi::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void StubOpenApi::Reply(const std::string& path, StubReply reply) {
  Reply(path, [reply](const RecordedRequest&) { return reply; });
}

void StubOpenApi::Reply(const std::string& path,
                        std::function<StubReply(const RecordedRequest&)> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(fn);
}

std::string StubOpenApi::ReplyToken(const std::string& token, long long seconds_ahead) {
  const std::string body =
      TokenReply(token, static_cast<long long>(std::time(nullptr)) + seconds_ahead);
  Reply(kTokenPath, StubReply{body});
  return body;
}

std::vector<RecordedRequest> StubOpenApi::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> StubOpenApi::requests_to(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void StubOpenApi::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

}  // namespace orvane::testing
