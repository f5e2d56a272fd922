// The network threads' loop: a handler that throws ends neither the loop
// nor the handlers after it, on a strand too.

#include "remote/event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <new>
#include <stdexcept>
#include <vector>

namespace orvane::remote {
namespace {

namespace net = boost::asio;

TEST(EventLoop, AHandlerThatThrowsEndsNeitherTheLoopNorTheHandlersAfterIt) {
  const struct {
    const char* name;
    void (*fail)();
  } cases[] = {
      {"std::bad_alloc", [] { throw std::bad_alloc(); }},
      {"std::runtime_error", [] { throw std::runtime_error("boom"); }},
      {"no std::exception", [] { throw 7; }},
  };
  for (const auto& c : cases) {
    net::io_context ioc;
    auto strand = net::make_strand(ioc);
    std::vector<int> ran;
    net::post(strand, [&] { ran.push_back(1); });
    net::post(strand, c.fail);
    net::post(strand, [&] { ran.push_back(2); });
    net::post(ioc, c.fail);
    net::post(ioc, [&] { ran.push_back(3); });
    RunEventLoop(ioc);  // returns once the work is done
    // A strand goes on after a throw by posting what it holds again, after
    // what is already queued.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3})) << c.name;
    EXPECT_TRUE(ioc.stopped()) << c.name;
  }
}

}  // namespace
}  // namespace orvane::remote
