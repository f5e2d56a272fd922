// orvane-mock-openapi: a local sandbox of the Orvane Open API.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http_front.h"
#include "log/log.h"
#include "options.h"
#include "sandbox.h"

int main(int argc, char** argv) {
  using namespace orvane;
  mock::MockOptions options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto parsed = mock::ParseOptions(args, std::getenv, &options); !parsed) {
    log::Plain("orvane-mock-openapi: " + parsed.error().text);
    log::Plain(mock::Usage());
    return 2;
  }
  if (options.help) {
    log::Plain(mock::Usage());
    return 0;
  }

  // The stop signals stay blocked in every thread; one watcher waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  mock::Sandbox sandbox(options.sandbox);
  mock::HttpFront front(&sandbox, options.front);
  int port = 0;
  if (auto bound = front.Bind(options.host, options.port, &port); !bound) {
    log::Line("orvane-mock-openapi: " + bound.error().text);
    return 1;
  }
  if (!mock::IsLoopbackHost(options.host)) {
    log::Line("orvane-mock-openapi: warning: listening on " + options.host +
              ", reachable beyond this machine");
  }
  log::Line("orvane-mock-openapi listening on http://" + options.host + ":" + std::to_string(port) +
            "/ (app_id " + options.sandbox.app_id + ")");

  std::atomic<bool> watcher_done{false};
  std::thread watcher([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    watcher_done = true;
    log::Line(std::string("orvane-mock-openapi: ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
              ", stopping");
    front.Stop();
  });
  front.Serve();
  // Serving can only end through the watcher, but if it ever ends otherwise
  // the watcher is woken with a signal that it takes itself.
  if (!watcher_done) kill(getpid(), SIGTERM);
  watcher.join();
  log::Line("orvane-mock-openapi stopped");
  return 0;
}
