// What an OAuth access token costs a call over a bearer key. Not a test: it
// prints numbers. The built server runs with --http, MCP_OAUTH_ISSUER (a
// loopback issuer stub with an RSA and an EC key made here) and
// MCP_API_KEYS_FILE, against the scripted Open API on 127.0.0.1:8012; the
// same call of get_user_info goes with the key, with an RS256 token and with
// an ES256 token, interleaved over one kept-alive connection each, so that
// all see the same load. Printed: each one's median and p90 round trip, and
// the server's CPU time per call of each kind (utime+stime of the process,
// around blocks of one kind), and what a token adds to the key's median.
// Then the check alone in this process (oauth::Verify, per token).
// Usage: orvane_bench_oauth [calls]   (calls of each kind, 3,000 by default)
// Port 8012 must be free: run it in a private network namespace beside
// other tests (unshare -rn sh -c 'ip link set lo up && build/tests/orvane_bench_oauth').

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/writer.h"
#include "oauth/jwt.h"
#include "support/http_server_process.h"
#include "support/jose_keys.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::Json;
using orvane::testing::HttpServerProcess;
using orvane::testing::StubOpenApi;
using orvane::testing::StubReply;
using orvane::testing::TempDir;
namespace jose = orvane::oauth::testing;

constexpr char kPublicUrl[] = "https://mcp.example.test/mcp";
constexpr char kKey[] = "bench-key-0123456789abcdef0123456789abcdef";
constexpr int kBlock = 100;  // calls of one kind between two CPU readings

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double At(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The process's user and system CPU time, in µs.
double CpuMicros(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  }
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One kind of call: its own handle (one kept-alive connection) and header.
struct Kind {
  const char* name = "";
  std::string authorization;
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  std::vector<double> took;
  double cpu = 0;
  int bad = 0;
};

void Setup(Kind& k, const std::string& url) {
  k.curl = curl_easy_init();
  for (const std::string& h :
       {std::string("Content-Type: application/json"), std::string("Accept: application/json"),
        std::string("Authorization: ") + k.authorization}) {
    k.headers = curl_slist_append(k.headers, h.c_str());
  }
  curl_easy_setopt(k.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(k.curl, CURLOPT_HTTPHEADER, k.headers);
  curl_easy_setopt(k.curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(k.curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(k.curl, CURLOPT_PROTOCOLS_STR, "http");
}

bool Call(Kind& k) {
  static const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_user_info"}})";
  std::string reply;
  curl_easy_setopt(k.curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(k.curl, CURLOPT_WRITEDATA, &reply);
  const auto start = Clock::now();
  const CURLcode rc = curl_easy_perform(k.curl);
  k.took.push_back(Micros(Clock::now() - start));
  long status = 0;
  curl_easy_getinfo(k.curl, CURLINFO_RESPONSE_CODE, &status);
  return rc == CURLE_OK && status == 200 &&
         reply.find("\\\"name\\\":\\\"u\\\"") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(kBlock, std::atoi(argv[1])) : 3000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  StubOpenApi openapi;  // 127.0.0.1:8012
  openapi.ReplyToken("bench-token");
  openapi.Reply("/open/v1/user_info", StubReply{R"({"code":0,"msg":"ok","data":{"name":"u"}})"});

  StubOpenApi issuer_stub(0);
  const std::string issuer = "http://127.0.0.1:" + std::to_string(issuer_stub.port());
  const jose::KeyPair rsa = jose::MakeRsa();
  const jose::KeyPair ec = jose::MakeEc();
  issuer_stub.Reply(
      "/.well-known/oauth-authorization-server",
      StubReply{orvane::json::Write(Json{{"issuer", issuer}, {"jwks_uri", issuer + "/jwks"}})});
  issuer_stub.Reply("/jwks", StubReply{jose::JwksDocument(Json::array(
                                 {jose::PublicJwk(rsa, "rsa-1"), jose::PublicJwk(ec, "ec-1")}))});
  const long long now = static_cast<long long>(std::time(nullptr));
  const Json claims = {{"iss", issuer},
                       {"aud", kPublicUrl},
                       {"sub", "bench-user"},
                       {"client_id", "bench"},
                       {"iat", now},
                       {"exp", now + 86400},
                       {"scope", "orvane.read orvane.write"}};
  const std::string rs256 = jose::SignedToken({{"alg", "RS256"}, {"kid", "rsa-1"}}, claims, rsa);
  const std::string es256 = jose::SignedToken({{"alg", "ES256"}, {"kid", "ec-1"}}, claims, ec);

  TempDir dir;
  orvane::testing::WriteFile(dir.path() + "/keys", std::string(kKey) + "\n");
  auto env = orvane::testing::LocalEnv(dir.path());
  env["MCP_OAUTH_ISSUER"] = issuer;
  env["MCP_PUBLIC_URL"] = kPublicUrl;
  env["MCP_API_KEYS_FILE"] = dir.path() + "/keys";
  HttpServerProcess server(env);
  if (server.port() == 0 ||
      !server.process().WaitForStderr("authorization server keys read", 10000)) {
    std::fprintf(stderr, "the server did not start:\n%s\n", server.process().Stderr().c_str());
    return 1;
  }

  std::vector<Kind> kinds(3);
  kinds[0].name = "bearer key";
  kinds[0].authorization = std::string("Bearer ") + kKey;
  kinds[1].name = "RS256 token (2048-bit RSA)";
  kinds[1].authorization = "Bearer " + rs256;
  kinds[2].name = "ES256 token (P-256)";
  kinds[2].authorization = "Bearer " + es256;
  for (Kind& k : kinds) {
    Setup(k, server.Url());
    for (int i = 0; i < 50; ++i) k.bad += Call(k) ? 0 : 1;  // warm-up
    k.took.clear();
  }
  const int pid = server.process().pid();
  for (int done = 0; done < calls; done += kBlock) {
    for (Kind& k : kinds) {
      server.process().Stderr();  // one log line per request: keep the pipe drained
      const double before = CpuMicros(pid);
      for (int i = 0; i < kBlock; ++i) k.bad += Call(k) ? 0 : 1;
      k.cpu += CpuMicros(pid) - before;
    }
  }

  std::printf(
      "%d calls of each kind, interleaved in blocks of %d, one kept-alive connection each\n\n",
      calls, kBlock);
  std::printf(
      "| call with | median | p90 | server CPU per call | added to the key's median | bad |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  const double key_median = At(kinds[0].took, 0.5);
  for (const Kind& k : kinds) {
    const double median = At(k.took, 0.5);
    std::printf("| %s | %.0f µs | %.0f µs | %.0f µs | %+.0f µs | %d |\n", k.name, median,
                At(k.took, 0.9), k.cpu / static_cast<double>(k.took.size()), median - key_median,
                k.bad);
  }
  for (Kind& k : kinds) {
    curl_slist_free_all(k.headers);
    curl_easy_cleanup(k.curl);
  }

  // The check alone, in this process.
  const orvane::Expected<orvane::oauth::KeySet> set = orvane::oauth::ParseJwks(jose::JwksDocument(
      Json::array({jose::PublicJwk(rsa, "rsa-1"), jose::PublicJwk(ec, "ec-1")})));
  if (!set) return 1;
  const orvane::oauth::Expectations expect{issuer, kPublicUrl, {"orvane.read"}};
  std::printf("\noauth::Verify alone, in one thread:\n");
  for (const auto& [name, token] :
       {std::pair<const char*, const std::string*>{"RS256", &rs256}, {"ES256", &es256}}) {
    constexpr int kChecks = 5000;
    const auto start = Clock::now();
    int accepted = 0;
    for (int i = 0; i < kChecks; ++i) {
      accepted +=
          orvane::oauth::Verify(*token, *set, expect, std::chrono::system_clock::now()) ? 1 : 0;
    }
    std::printf("  %s: %.1f µs per token (%d of %d accepted)\n", name,
                Micros(Clock::now() - start) / kChecks, accepted, kChecks);
  }
  curl_global_cleanup();
  return 0;
}
