// Fetches one URL with the server's HTTP exchange and prints the outcome:
// "body:" and the body, or "error:" and the error text. The exchange reads
// its CA setting from the environment once per process, so a test that
// varies that setting runs this program once per case.
//
//   orvane_tls_fetch URL

#include <cstdio>
#include <string>

#include "utils/common/request.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orvane_tls_fetch URL\n", stderr);
    return 2;
  }
  const orvane::common::HttpResult result = orvane::common::Request(argv[1], "GET", "", {});
  const std::string out = result.err ? "error:" + *result.err : "body:" + result.body;
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
