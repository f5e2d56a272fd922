#pragma once
// A scripted stand-in for the Open API on 127.0.0.1. It records every request
// and answers each path as the test says; unscripted paths get a 404 envelope.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/token_reply.h"

namespace httplib {
class Server;
}

namespace orvane::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string query;   // raw query text after "?", empty when none
  std::string target;  // the request target as sent (path and "?query")
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  int remote_port = -1;  // the client's port: equal ports mean one reused connection
};

struct StubReply {
  StubReply(std::string body = "", int status = 200, std::string content_encoding = "",
            bool brotli = false, int delay_ms = 0)
      : body(std::move(body)),
        status(status),
        content_encoding(std::move(content_encoding)),
        brotli(brotli),
        delay_ms(delay_ms) {}

  std::string body;
  int status;
  std::string content_encoding;  // sent as "Content-Encoding" when not empty
  bool brotli;   // compress |body| with Brotli; marked "br" unless |content_encoding| is set
  int delay_ms;  // wait this long before answering (cut short on destruction)
  std::vector<std::pair<std::string, std::string>> headers;  // more response headers
};

class StubOpenApi {
 public:
  // Listens on 127.0.0.1:|port| (0 picks a free port) in a background thread,
  // with |threads| threads: each serves one connection while it is kept
  // alive (2 s idle at most), so a new connection waits while all are taken.
  // Throws std::runtime_error when the port cannot be bound.
  explicit StubOpenApi(int port = 8012, int threads = kDefaultThreads);
  static constexpr int kDefaultThreads = 256;
  ~StubOpenApi();
  StubOpenApi(const StubOpenApi&) = delete;
  StubOpenApi& operator=(const StubOpenApi&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/"
  std::string base_url() const;

  // Every request to |path| (any method) gets |reply|.
  void Reply(const std::string& path, StubReply reply);
  // |path| is answered by |fn|, called with the recorded request.
  void Reply(const std::string& path, std::function<StubReply(const RecordedRequest&)> fn);
  // Answers the token endpoint with a valid token that expires |seconds_ahead|
  // after now; returns the exact reply body.
  std::string ReplyToken(const std::string& token, long long seconds_ahead = 7200);

  // Requests seen so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Those whose path is |path|.
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void ClearRequests();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  int listen_socket_ = -1;  // the bound socket, for its listen backlog
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;  // wakes delayed replies on destruction
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, std::function<StubReply(const RecordedRequest&)>> routes_;
};

}  // namespace orvane::testing
