// One transfer driven through libcurl's socket interface: libcurl names the
// sockets it waits on and its next time-out, poll waits on exactly those, and
// the socket that woke the wait is handed back with what it is ready for.
#include "http/curl_transfer.h"

#include <poll.h>

#include <array>
#include <cerrno>

#include "platform/unique_handle.h"

namespace orvane::http {
namespace {

// What libcurl currently waits for: at most a few sockets per transfer (one,
// or two while a connection is being made to two addresses at once).
struct Waits {
  static constexpr size_t kMax = 8;
  std::array<pollfd, kMax> fds{};
  size_t count = 0;
  long timeout_ms = -1;  // libcurl's next time-out; -1: none

  void Set(curl_socket_t fd, int what) {
    size_t i = 0;
    while (i < count && fds[i].fd != fd) ++i;
    if (what == CURL_POLL_REMOVE) {
      if (i < count) fds[i] = fds[--count];
      return;
    }
    if (i == count) {
      if (count == kMax) return;  // never more than a handful: see above
      ++count;
    }
    short events = 0;
    if (what & CURL_POLL_IN) events |= POLLIN;
    if (what & CURL_POLL_OUT) events |= POLLOUT;
    fds[i] = {fd, events, 0};
  }
};

int OnSocket(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept {
  static_cast<Waits*>(user)->Set(fd, what);
  return 0;
}

int OnTimer(CURLM*, long timeout_ms, void* user) noexcept {
  static_cast<Waits*>(user)->timeout_ms = timeout_ms;
  return 0;
}

// The calling thread's multi handle and what it waits for, made on first use.
struct ThreadMulti {
  platform::UniqueHandle<CURLM*, nullptr, &curl_multi_cleanup> multi;
  Waits waits;
  ThreadMulti() : multi(curl_multi_init()) {
    if (!multi) return;
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &OnSocket);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, &waits);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &OnTimer);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, &waits);
  }
};

// The events of |fd| as libcurl's socket interface names them.
int EventsOf(const pollfd& fd) {
  int events = 0;
  if (fd.revents & (POLLIN | POLLHUP)) events |= CURL_CSELECT_IN;
  if (fd.revents & POLLOUT) events |= CURL_CSELECT_OUT;
  if (fd.revents & (POLLERR | POLLNVAL)) events |= CURL_CSELECT_ERR;
  return events;
}

}  // namespace

CURLcode PerformTransfer(CURL* easy) {
  thread_local ThreadMulti local;
  CURLM* const multi = local.multi.get();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  Waits& waits = local.waits;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;

  int running = 1;
  CURLMcode mcode = CURLM_OK;
  while (running > 0 && mcode == CURLM_OK) {
    // A time-out already due (0) is acted on without asking the kernel.
    if (waits.timeout_ms != 0) {
      // Without a time-out of libcurl's, a second at most, as libcurl's own
      // loop waits.
      const int timeout = waits.timeout_ms < 0 || waits.timeout_ms > 1000
                              ? 1000
                              : static_cast<int>(waits.timeout_ms);
      const int ready = poll(waits.fds.data(), waits.count, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        curl_multi_remove_handle(multi, easy);
        return CURLE_RECV_ERROR;
      }
      if (ready > 0) {
        // Copied first: the callbacks change the list while it is walked.
        const Waits woke = waits;
        for (size_t i = 0; i < woke.count && mcode == CURLM_OK; ++i) {
          const int events = EventsOf(woke.fds[i]);
          if (events != 0) {
            mcode = curl_multi_socket_action(multi, woke.fds[i].fd, events, &running);
          }
        }
        continue;
      }
    }
    waits.timeout_ms = -1;
    mcode = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
  }

  CURLcode result = mcode == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace orvane::http
