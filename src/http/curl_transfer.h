#pragma once
// Runs one libcurl transfer on the calling thread's multi handle, waiting on
// the transfer's own sockets. This is curl_easy_perform without its extra
// readiness checks: the wait reports which socket is ready, so libcurl does
// not ask the kernel again before it reads.

#include <curl/curl.h>

namespace orvane::http {

// Performs the transfer set up on |easy| to its end and gives its result,
// as curl_easy_perform would. |easy| must not be in use elsewhere.
CURLcode PerformTransfer(CURL* easy);

}  // namespace orvane::http
