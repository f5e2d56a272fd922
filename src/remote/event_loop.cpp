#include "remote/event_loop.h"

#include <exception>
#include <string>

#include "log/log.h"

namespace orvane::remote {

void RunEventLoop(boost::asio::io_context& ioc) {
  for (;;) {
    std::string why;
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "an exception of an unknown type";
    }
    // Logging may fail for want of memory too; the loop goes on regardless.
    try {
      log::Line("an event handler failed; serving goes on", {{"why", why.substr(0, 200)}});
    } catch (...) {
    }
  }
}

}  // namespace orvane::remote
