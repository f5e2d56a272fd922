// Fetches one URL with the server's HTTP exchange and prints the outcome:
// "body:" and the body, or "error:" and the error text. The exchange reads
// its CA setting from the environment once per process, so a test that
// varies that setting runs this program once per case.
//
//   orvane_tls_fetch URL

#include <cstdio>
#include <string>

#include "http/exchange.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orvane_tls_fetch URL\n", stderr);
    return 2;
  }
  orvane::http::Request request;
  request.url = argv[1];
  const orvane::Expected<std::string> reply = orvane::http::SystemExchange().Send(request);
  const std::string out = reply ? "body:" + *reply : "error:" + reply.error().text;
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
