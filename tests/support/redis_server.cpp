#include "support/redis_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace orvane::testing {
namespace {

using ReplyPtr = std::unique_ptr<redisReply, void (*)(void*)>;
using ContextPtr = std::unique_ptr<redisContext, void (*)(redisContext*)>;

std::string ReplyText(const redisReply& r) {
  switch (r.type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
      return std::string(r.str, r.len);
    case REDIS_REPLY_INTEGER:
      return std::to_string(r.integer);
    case REDIS_REPLY_NIL:
      return "(nil)";
    case REDIS_REPLY_ARRAY: {
      std::string out;
      for (size_t i = 0; i < r.elements; ++i) {
        if (i > 0) out += "\n";
        out += ReplyText(*r.element[i]);
      }
      return out;
    }
    default:
      return "(unknown reply)";
  }
}

}  // namespace

std::string RedisServerBinary() { return FindProgram("redis-server"); }

uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

RedisServer::RedisServer(std::string password) : password_(std::move(password)) {
  port_ = FreeLoopbackPort();
  Start();
}

RedisServer::~RedisServer() {
  if (process_) Resume();
}

void RedisServer::Start() {
  const std::string binary = RedisServerBinary();
  if (binary.empty()) throw std::runtime_error("redis-server is not installed");
  ChildOptions options;
  options.args = {"--port",       std::to_string(port_),
                  "--bind",       "127.0.0.1",
                  "--save",       "",
                  "--appendonly", "no",
                  "--dir",        dir_.path(),
                  "--logfile",    dir_.path() + "/redis.log",
                  "--daemonize",  "no"};
  if (!password_.empty()) {
    options.args.push_back("--requirepass");
    options.args.push_back(password_);
  }
  options.cwd = dir_.path();
  options.stop_signal = SIGTERM;
  process_ = std::make_unique<ChildProcess>(binary, options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<std::string> ping{"PING"};
    if (!password_.empty()) ping = {"AUTH", password_};
    const std::string answer = Query(ping);
    if (answer == "PONG" || answer == "OK") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("redis-server did not answer on port " + std::to_string(port_));
}

void RedisServer::Kill() {
  if (!process_) return;
  process_->Signal(SIGCONT);
  process_->Signal(SIGKILL);
  process_->Wait(5000);
  process_.reset();
}

void RedisServer::Restart() {
  Kill();
  Start();
}

void RedisServer::Pause() {
  if (process_) process_->Signal(SIGSTOP);
}

void RedisServer::Resume() {
  if (process_) process_->Signal(SIGCONT);
}

std::string RedisServer::Query(const std::vector<std::string>& args, int db) {
  timeval tv{2, 0};
  ContextPtr context(redisConnectWithTimeout("127.0.0.1", port_, tv), redisFree);
  if (!context || context->err != 0) return "(cannot connect)";
  redisSetTimeout(context.get(), tv);
  auto run = [&](const std::vector<std::string>& command) -> std::string {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& a : command) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    ReplyPtr reply(static_cast<redisReply*>(redisCommandArgv(
                       context.get(), static_cast<int>(argv.size()), argv.data(), lengths.data())),
                   freeReplyObject);
    if (!reply) return "(no answer)";
    return ReplyText(*reply);
  };
  if (!password_.empty() && !(args.size() == 2 && args[0] == "AUTH")) {
    if (run({"AUTH", password_}) != "OK") return "(AUTH refused)";
  }
  if (db != 0 && run({"SELECT", std::to_string(db)}) != "OK") return "(SELECT refused)";
  return run(args);
}

}  // namespace orvane::testing
