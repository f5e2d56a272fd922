// TLS of the HTTP exchange: an HTTPS stub on 127.0.0.1 presents a certificate
// made at run time, and the exchange must refuse it unless the CA file named
// by SSL_CERT_FILE or CURL_CA_BUNDLE vouches for it. The exchange reads that
// setting once per process, so each case fetches from a fresh child process
// with exactly the environment under test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "tls/https_stub.h"
#include "tls/self_signed_cert.h"

namespace orvane::testing {
namespace {

constexpr char kBody[] = R"({"code":0,"msg":"over TLS"})";

// Runs the fetch program on |url| with exactly the environment |env| and
// returns what it printed. Fails the test when it does not exit with status 0
// within 20 seconds (it is killed then).
std::string Fetch(const std::string& url, const std::vector<std::string>& env) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return "";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = ORVANE_TLS_FETCH_BINARY;
  std::string url_arg = url;
  char* argv[] = {program.data(), url_arg.data(), nullptr};
  std::vector<std::string> env_strings = env;
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    ADD_FAILURE() << "cannot start " << program;
    return "";
  }

  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{out[0], POLLIN, 0};
    const int ready = left.count() <= 0 ? 0 : poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "fetch of " << url << " did not finish";
      break;
    }
    char chunk[4096];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n > 0) {
      printed.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  return printed;
}

// The CA file a variable names in a case.
enum class Ca {
  kUnset,      // the variable is not in the environment
  kEmpty,      // set to ""
  kServer,     // the certificate that the stub presents
  kUnrelated,  // another self-signed certificate for 127.0.0.1
  kMissing,    // a path where no file is
};

// What every case shares: the certificates, their CA files, and two stubs.
struct TlsWorld {
  TlsWorld()
      : server_cert(MakeSelfSignedCert("orvane TLS test", "IP:127.0.0.1")),
        unrelated_cert(MakeSelfSignedCert("orvane TLS test", "IP:127.0.0.1")),
        misnamed_cert(MakeSelfSignedCert("other.example", "DNS:other.example")),
        stub(server_cert.cert.get(), server_cert.key.get(), kBody),
        misnamed_stub(misnamed_cert.cert.get(), misnamed_cert.key.get(), kBody) {
    std::ofstream(PathOf(Ca::kServer)) << server_cert.pem;
    std::ofstream(PathOf(Ca::kUnrelated)) << unrelated_cert.pem;
    std::ofstream(misnamed_ca()) << misnamed_cert.pem;
  }

  std::string PathOf(Ca ca) const {
    switch (ca) {
      case Ca::kUnset:
      case Ca::kEmpty:
        return "";
      case Ca::kServer:
        return dir.path() + "/server.pem";
      case Ca::kUnrelated:
        return dir.path() + "/unrelated.pem";
      case Ca::kMissing:
        return dir.path() + "/absent.pem";
    }
    return "";
  }
  // The CA file holding the certificate of |misnamed_stub|.
  std::string misnamed_ca() const { return dir.path() + "/misnamed.pem"; }

  // The environment of a fetch: each variable whose CA file is not kUnset.
  std::vector<std::string> Env(Ca ssl_cert_file, Ca curl_ca_bundle) const {
    std::vector<std::string> env;
    if (ssl_cert_file != Ca::kUnset) env.push_back("SSL_CERT_FILE=" + PathOf(ssl_cert_file));
    if (curl_ca_bundle != Ca::kUnset) env.push_back("CURL_CA_BUNDLE=" + PathOf(curl_ca_bundle));
    return env;
  }

  TempDir dir;
  SelfSignedCert server_cert;     // presented by |stub|, for 127.0.0.1
  SelfSignedCert unrelated_cert;  // also for 127.0.0.1, presented by nobody
  SelfSignedCert misnamed_cert;   // presented by |misnamed_stub|, for other.example only
  HttpsStub stub;
  HttpsStub misnamed_stub;
};

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = std::make_unique<TlsWorld>(); }
  static void TearDownTestSuite() { world_.reset(); }
  static inline std::unique_ptr<TlsWorld> world_;
};

TEST_F(TlsTest, TheCaFileFromTheEnvironmentDecidesTrust) {
  const TlsWorld& w = *world_;
  const std::string refused = "SSL certificate problem: self-signed certificate";
  const struct {
    const char* what;
    Ca ssl_cert_file;
    Ca curl_ca_bundle;
    std::string error;  // after the method and URL; empty: the body arrives
  } cases[] = {
      {"no CA setting: the system's CAs do not know the stub", Ca::kUnset, Ca::kUnset, refused},
      {"SSL_CERT_FILE names the stub's certificate", Ca::kServer, Ca::kUnset, ""},
      {"CURL_CA_BUNDLE names the stub's certificate", Ca::kUnset, Ca::kServer, ""},
      {"an empty SSL_CERT_FILE is no setting", Ca::kEmpty, Ca::kServer, ""},
      {"SSL_CERT_FILE wins over CURL_CA_BUNDLE", Ca::kUnrelated, Ca::kServer, refused},
      {"SSL_CERT_FILE wins the other way round too", Ca::kServer, Ca::kUnrelated, ""},
      {"another certificate for the same address", Ca::kUnrelated, Ca::kUnset, refused},
      {"a CA file that does not exist", Ca::kMissing, Ca::kUnset,
       "error setting certificate file: " + w.PathOf(Ca::kMissing)},
  };
  const std::string url = w.stub.Url("/hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int answered_before = w.stub.answered();
    const std::string printed = Fetch(url, w.Env(c.ssl_cert_file, c.curl_ca_bundle));
    if (c.error.empty()) {
      EXPECT_EQ(printed, std::string("body:") + kBody);
      EXPECT_EQ(w.stub.answered(), answered_before + 1);
    } else {
      EXPECT_EQ(printed, "error:GET \"" + url + "\": " + c.error);
      EXPECT_EQ(w.stub.answered(), answered_before);  // nothing was sent
    }
  }
}

TEST_F(TlsTest, ATrustedCertificateForAnotherHostIsRefused) {
  // Trusting the certificate itself is not enough: it must name 127.0.0.1.
  const std::string url = world_->misnamed_stub.Url("/hello");
  EXPECT_EQ(Fetch(url, {"SSL_CERT_FILE=" + world_->misnamed_ca()}),
            "error:GET \"" + url +
                "\": SSL: no alternative certificate subject name matches target host name "
                "'127.0.0.1'");
  EXPECT_EQ(world_->misnamed_stub.answered(), 0);
}

}  // namespace
}  // namespace orvane::testing
