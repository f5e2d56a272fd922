// The server over HTTPS (--http with MCP_TLS_CERT_FILE and MCP_TLS_KEY_FILE),
// the built binary against the scripted stub, with certificates made by the
// test: MCP calls through libcurl trusting the test's CA, the protocol
// versions and plain HTTP refused, the handshake within the head time, and
// the settings that refuse serving.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/http_server_process.h"
#include "support/mcp_lines.h"
#include "support/server_process.h"
#include "support/stub_openapi.h"
#include "support/temp_files.h"
#include "support/text_search.h"
#include "tls/self_signed_cert.h"

namespace orvane::testing {
namespace {

using Env = std::map<std::string, std::string>;

constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
constexpr char kCallUserInfo[] =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_user_info"}})";
constexpr char kUserInfoPath[] = "/open/v1/user_info";

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// |key| in PEM form, sealed with |passphrase| when it is not empty.
std::string KeyPem(EVP_PKEY* key, const std::string& passphrase = "") {
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  const EVP_CIPHER* cipher = passphrase.empty() ? nullptr : EVP_aes_128_cbc();
  auto* pass = reinterpret_cast<unsigned char*>(const_cast<char*>(passphrase.data()));
  if (!out ||
      PEM_write_bio_PrivateKey(out.get(), key, cipher, passphrase.empty() ? nullptr : pass,
                               static_cast<int>(passphrase.size()), nullptr, nullptr) != 1) {
    throw std::runtime_error("PEM_write_bio_PrivateKey failed");
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// A certificate for 127.0.0.1 and its key, written into |dir|.
struct CertFiles {
  explicit CertFiles(const TempDir& dir, const std::string& name = "server")
      : made(MakeSelfSignedCert("orvane test", "IP:127.0.0.1")),
        cert(dir.path() + "/" + name + ".crt"),
        key(dir.path() + "/" + name + ".key") {
    WriteFile(cert, made.pem);
    WriteFile(key, KeyPem(made.key.get()));
  }
  SelfSignedCert made;
  std::string cert, key;
};

Env TlsEnv(const TempDir& dir, const CertFiles& files) {
  Env env = LocalEnv(dir.path());
  env["MCP_TLS_CERT_FILE"] = files.cert;
  env["MCP_TLS_KEY_FILE"] = files.key;
  return env;
}

HttpReply Post(const HttpServerProcess& server, const std::string& body, const TlsOptions& tls) {
  return Fetch({"POST", server.Url(), body, McpHeaders(), 10000}, tls);
}

// libcurl's CURLOPT_SSLVERSION of a least and a most version.
long Versions(long least, long most) { return least | most; }

TlsOptions Trusting(const CertFiles& files) {
  TlsOptions tls;
  tls.ca_file = files.cert;
  return tls;
}

TEST(HttpsFrontE2E, McpCallsOverTls) {
  StubOpenApi stub;
  stub.ReplyToken("tok-https");
  stub.Reply(kUserInfoPath, StubReply(R"({"code":0,"msg":"ok","data":{"name":"tls-user"}})"));
  TempDir dir;
  CertFiles files(dir);
  HttpServerProcess server(TlsEnv(dir, files));
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  EXPECT_TRUE(Contains(server.process().Stderr(),
                       "listening on https://127.0.0.1:" + std::to_string(server.port()) + "/mcp"))
      << server.process().Stderr();
  ASSERT_EQ(server.Url().rfind("https://", 0), 0u);

  const HttpReply init = Post(server, kInitialize, Trusting(files));
  EXPECT_EQ(init.status, 200) << init.error;
  EXPECT_TRUE(Contains(init.body, R"("protocolVersion":"2025-11-25")")) << init.body;
  const HttpReply call = Post(server, kCallUserInfo, Trusting(files));
  EXPECT_EQ(call.status, 200) << call.error;
  EXPECT_TRUE(Contains(call.body, "tls-user")) << call.body;
  EXPECT_EQ(stub.requests_to(kUserInfoPath).size(), 1u);

  // How a client connects: the versions TLS 1.2 and 1.3 are served, TLS 1.1
  // is refused even by a client that offers it (OpenSSL's security level
  // lowered on the client's side), and so is a client that does not trust
  // the certificate.
  const struct {
    const char* name;
    long ssl_version;
    std::string ciphers;
    bool trusted;
    long status;  // 0: no answer
  } cases[] = {
      {"TLS 1.2 at most", Versions(CURL_SSLVERSION_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_2), "", true,
       200},
      {"TLS 1.3", CURL_SSLVERSION_TLSv1_3, "", true, 200},
      {"TLS 1.1 at most", Versions(CURL_SSLVERSION_TLSv1_1, CURL_SSLVERSION_MAX_TLSv1_1),
       "DEFAULT:@SECLEVEL=0", true, 0},
      {"the certificate not trusted", 0, "", false, 0},
  };
  for (const auto& c : cases) {
    TlsOptions tls = c.trusted ? Trusting(files) : TlsOptions{};
    tls.ssl_version = c.ssl_version;
    tls.ciphers = c.ciphers;
    const HttpReply r = Post(server, kPing, tls);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.error;
    if (c.status == 200) {
      EXPECT_EQ(r.body, kPong) << c.name;
    } else {
      EXPECT_FALSE(r.error.empty()) << c.name;
    }
  }

  // Plain HTTP to the TLS port: no answer, the connection closed at once.
  const auto start = std::chrono::steady_clock::now();
  const std::string plain =
      RawExchange(server.port(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 5000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(Contains(plain, "HTTP/1.1")) << plain;
  EXPECT_EQ(
      Fetch({"GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/healthz", "", {}, 5000})
          .status,
      0);

  // The server goes on serving.
  EXPECT_EQ(Post(server, kPing, Trusting(files)).status, 200);
}

// The TLS handshake counts within the head time: a peer that connects and
// sends nothing, or only a part of its hello, is closed when it runs out.
TEST(HttpsFrontE2E, TheHandshakeCountsWithinTheHeadTime) {
  TempDir dir;
  CertFiles files(dir);
  Env env = TlsEnv(dir, files);
  env["ORVANE_TEST_CONNECTION_TIMES_MS"] = "1000,30000,60000";
  HttpServerProcess server(env);
  ASSERT_NE(server.port(), 0) << server.process().Stderr();
  const struct {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing sent", ""},
      // The first bytes of a TLS record holding a ClientHello.
      {"a part of a hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    RawConnection peer(server.port());
    ASSERT_TRUE(peer.connected()) << c.name;
    if (!c.sent.empty()) {
      ASSERT_TRUE(peer.Write(c.sent)) << c.name;
    }
    EXPECT_TRUE(peer.ClosedWithin(4000)) << c.name;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900)) << c.name;
  }
  EXPECT_EQ(Post(server, kPing, Trusting(files)).status, 200);
}

// Settings that refuse serving: exit status 2 and one line naming the
// setting, never the key's content.
TEST(HttpsFrontE2E, BadTlsSettingsRefuseServing) {
  TempDir dir;
  CertFiles files(dir), other(dir, "other");
  const std::string garbage = dir.path() + "/garbage.pem";
  WriteFile(garbage, "not a certificate\n");
  const std::string sealed = dir.path() + "/sealed.key";
  WriteFile(sealed, KeyPem(files.made.key.get(), "passphrase"));
  const std::string missing = dir.path() + "/missing.pem";
  const std::string key_text = KeyPem(files.made.key.get());
  // A line of the key's base64, which must never be shown.
  const std::string key_line = key_text.substr(key_text.find('\n') + 1, 40);
  const struct {
    const char* name;
    std::string cert, key;
    std::string line;  // the whole of standard error, without the program's name
  } cases[] = {
      {"the certificate alone", files.cert, "",
       "MCP_TLS_CERT_FILE is set without MCP_TLS_KEY_FILE: set both for HTTPS, or neither"},
      {"the key alone", "", files.key,
       "MCP_TLS_KEY_FILE is set without MCP_TLS_CERT_FILE: set both for HTTPS, or neither"},
      {"no certificate file", missing, files.key,
       "MCP_TLS_CERT_FILE: open " + missing + ": no such file or directory"},
      {"no key file", files.cert, missing,
       "MCP_TLS_KEY_FILE: open " + missing + ": no such file or directory"},
      {"not a certificate", garbage, files.key,
       "MCP_TLS_CERT_FILE: " + garbage + " holds no PEM certificate"},
      {"a key file holding a certificate", files.cert, files.cert,
       "MCP_TLS_KEY_FILE: " + files.cert + " holds no PEM private key without a passphrase"},
      {"a key under a passphrase", files.cert, sealed,
       "MCP_TLS_KEY_FILE: " + sealed + " holds no PEM private key without a passphrase"},
      {"the key of another certificate", files.cert, other.key,
       "MCP_TLS_KEY_FILE: the key in " + other.key +
           " does not match the certificate of MCP_TLS_CERT_FILE"},
  };
  for (const auto& c : cases) {
    Env env = LocalEnv(dir.path());
    if (!c.cert.empty()) env["MCP_TLS_CERT_FILE"] = c.cert;
    if (!c.key.empty()) env["MCP_TLS_KEY_FILE"] = c.key;
    ChildOptions options;
    options.args = {"--http", "127.0.0.1:0"};
    options.env = env;
    ChildProcess server(ORVANE_SERVER_BINARY, options);
    EXPECT_EQ(server.Wait(10000), 2) << c.name;
    const std::string err = server.Stderr();
    EXPECT_EQ(err, "orvane-mcp-server: " + c.line + "\n") << c.name;
    EXPECT_FALSE(Contains(err, key_line)) << c.name;
    EXPECT_FALSE(Contains(err, "PRIVATE KEY")) << c.name;
  }
}

// --check with --http and TLS: the https URL and the certificate's subject
// and expiry, or why serving would be refused.
TEST(HttpsFrontE2E, CheckNamesTheCertificate) {
  TempDir dir;
  CertFiles files(dir), other(dir, "other");
  const struct {
    const char* name;
    std::string key;
    std::string line;
  } cases[] = {
      {"usable", files.key,
       "ok   HTTP settings: https://127.0.0.1:8443/mcp, access loopback only, TLS certificate "
       "CN=orvane test, until 20"},
      {"a key of another certificate", other.key,
       "fail HTTP settings: MCP_TLS_KEY_FILE: the key in " + other.key + " does not match"},
  };
  for (const auto& c : cases) {
    Env env = LocalEnv(dir.path());
    env["APP_ID"] = "";
    env["MCP_TLS_CERT_FILE"] = files.cert;
    env["MCP_TLS_KEY_FILE"] = c.key;
    const HttpCheck check = CheckHttp(env, "127.0.0.1:8443");
    EXPECT_TRUE(check.ended);
    EXPECT_TRUE(Contains(check.out, c.line)) << c.name << ":\n" << check.out;
    EXPECT_FALSE(Contains(check.out, "PRIVATE KEY")) << check.out;
  }
}

}  // namespace
}  // namespace orvane::testing
