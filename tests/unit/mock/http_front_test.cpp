// The sandbox's HTTP front on a free loopback port: Brotli replies, the token
// header, hostile requests, kept-alive connections and concurrent clients.

#include "http_front.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/writer.h"
#include "sandbox.h"
#include "sandbox_fixture.h"
#include "support/endpoints.h"
#include "support/json_text.h"

namespace orvane::mock {
namespace {

using orvane::testing::kTokenPath;
using orvane::testing::PathOf;

// The HTTP front on a free loopback port, serving in a thread of its own.
class RunningFront {
 public:
  // Port 0 asks for a free port, and Bind stores the chosen one in port_. Binding comes before the
  // thread starts, so Client() can read port_ as soon as the constructor returns.
  explicit RunningFront(FrontOptions front) : front_(&sandbox_, WithoutLog(front)) {
    const auto bound = front_.Bind("127.0.0.1", 0, &port_);
    EXPECT_TRUE(bound) << bound.error().text;
    thread_ = std::thread([this] { front_.Serve(); });
  }
  // Stop() has to come first: it ends Serve(), without which join() would wait forever. The join
  // is needed because destroying a std::thread that is still joinable ends the program.
  ~RunningFront() {
    front_.Stop();
    thread_.join();
  }

  // Decompression is off so that tests see the body as it was sent and decode Brotli themselves.
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_decompress(false);
    return client;
  }

  // Gives an empty string when the request fails, the reply is not JSON or its data is not an
  // object, so callers that need a token check for that first.
  std::string Token() const {
    auto reply =
        Client().Post(kTokenPath, R"({"app_id":"sandbox-app","secret_key":"sandbox-secret"})",
                      "application/json");
    Json envelope;
    if (!reply || orvane::testing::ParseInto(reply->body, &envelope)) return "";
    const Json& data = envelope["data"];
    return data.is_object() ? data.value("access_token", "") : "";
  }

 private:
  static FrontOptions WithoutLog(FrontOptions front) {
    front.log_requests = false;
    return front;
  }
  // Members are built in this order and destroyed in reverse: front_ takes a pointer to sandbox_
  // in the constructor, so sandbox_ must stand before it and outlive it.
  Sandbox sandbox_{SandboxOptions{}};
  HttpFront front_;
  int port_ = 0;
  std::thread thread_;
};

// Decodes in one call into a fixed 64 KiB buffer. Corrupt or truncated input gives nullopt, and so
// does a reply that decodes to more than the buffer holds, so a test with larger replies needs a
// larger one.
std::optional<std::string> BrotliDecode(const std::string& data) {
  std::string out(64 * 1024, '\0');
  // In and out: the room in the buffer before the call, the number of decoded bytes after it.
  size_t size = out.size();
  if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

TEST(SandboxHttpTest, BrotliWhenTheClientAcceptsItOrWhenForced) {
  struct Case {
    bool always;
    const char* accept;  // null: no Accept-Encoding header
    bool brotli;
  };
  // The coding name matches in any letter case and must be exactly br, so "brotli" does not count,
  // and a weight of 0 refuses it. With always set, even a client asking for identity gets Brotli.
  const Case cases[] = {
      {false, nullptr, false},   {false, "gzip, deflate", false}, {false, "gzip, br", true},
      {false, "BR;q=0.5", true}, {false, "br;q=0", false},        {false, "brotli", false},
      {true, nullptr, true},     {true, "identity", true},
  };
  // The setting is fixed when a front is built, so one front is started for each value and the
  // inner loop skips the cases meant for the other.
  for (const bool always : {false, true}) {
    FrontOptions options;
    options.always_brotli = always;
    RunningFront front(options);
    for (const Case& c : cases) {
      if (c.always != always) continue;
      SCOPED_TRACE(std::string(c.accept ? c.accept : "(none)") + (always ? " forced" : ""));
      httplib::Headers headers;
      if (c.accept != nullptr) headers.emplace("Accept-Encoding", c.accept);
      auto reply = front.Client().Post(kTokenPath, headers,
                                       R"({"app_id":"sandbox-app","secret_key":"sandbox-secret"})",
                                       "application/json");
      ASSERT_TRUE(reply);
      // A missing header reads as an empty string, so a plain reply must carry no
      // Content-Encoding.
      EXPECT_EQ(reply->get_header_value("Content-Encoding"), c.brotli ? "br" : "");
      std::string body = reply->body;
      if (c.brotli) {
        std::optional<std::string> decoded = BrotliDecode(body);
        ASSERT_TRUE(decoded);
        body = *decoded;
      }
      Json envelope;
      ASSERT_EQ(orvane::testing::ParseInto(body, &envelope), std::nullopt) << body;
      EXPECT_EQ(envelope.at("code"), 0);
      EXPECT_FALSE(envelope.at("data").at("access_token").get<std::string>().empty());
    }
  }

  // Every third reply encoded, whatever the client accepts: a mix of both.
  FrontOptions mixed;
  mixed.brotli_every = 3;
  RunningFront front(mixed);
  std::string encodings;
  // The calls send no token, since just the encoding of the reply matters. Each uses a new client,
  // so the count must run across connections; it starts with an encoded reply, making replies 1
  // and 4 the encoded ones.
  for (int i = 0; i < 6; ++i) {
    auto reply = front.Client().Get(PathOf("get_user_info"));
    ASSERT_TRUE(reply);
    encodings += reply->get_header_value("Content-Encoding") == "br" ? 'B' : '-';
    if (encodings.back() == 'B') {
      EXPECT_TRUE(BrotliDecode(reply->body));
    }
  }
  EXPECT_EQ(encodings, "B--B--");
}

TEST(SandboxHttpTest, TokenHeaderIsMatchedInAnyLetterCase) {
  RunningFront front({});
  const std::string token = front.Token();
  ASSERT_FALSE(token.empty());
  struct Case {
    const char* header;
    std::string value;
    int status;
    int code;
  };
  // The last case sends a valid token under another header name, which must count as no token. The
  // forged value shows that the header's presence alone is not enough.
  const Case cases[] = {
      {"Access_token", token, 200, kCodeOk},
      {"ACCESS_TOKEN", token, 200, kCodeOk},
      {"access_token", "forged", 401, kCodeBadToken},
      {"Authorization", token, 401, kCodeBadToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    auto reply =
        front.Client().Get(std::string(PathOf("get_user_info")) + "?", {{c.header, c.value}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    Json envelope;
    ASSERT_EQ(orvane::testing::ParseInto(reply->body, &envelope), std::nullopt);
    EXPECT_EQ(envelope.at("code"), c.code);
    EXPECT_FALSE(envelope.at("trace_id").get<std::string>().empty());
  }
}

TEST(SandboxHttpTest, HostileRequestsGetEnvelopesAndServingGoesOn) {
  FrontOptions options;
  // Small enough that the 4096-character body goes over it, while the token request still fits.
  options.max_body_bytes = 1024;
  RunningFront front(options);
  const std::string token = front.Token();
  struct Case {
    const char* name;
    std::function<httplib::Result(httplib::Client&)> send;
    int status;
    int code;
  };
  // The cases that reach a known path carry a valid token, so their refusals come from the size,
  // the JSON or the method and not from a missing login.
  const Case cases[] = {
      {"over-long path",
       [](httplib::Client& c) { return c.Get("/open/v1/" + std::string(4000, 'a')); }, 400,
       kCodeMalformed},
      {"body over the limit",
       [&](httplib::Client& c) {
         return c.Post(PathOf("create_video"), {{"access_token", token}},
                       "{\"bg_color\":\"" + std::string(4096, 'x') + "\"}", "application/json");
       },
       413, kCodeMalformed},
      {"truncated JSON",
       [&](httplib::Client& c) {
         return c.Post(PathOf("create_video"), {{"access_token", token}}, "{\"person\":{",
                       "application/json");
       },
       400, kCodeMalformed},
      {"unknown method on a known path",
       [&](httplib::Client& c) {
         return c.Delete(std::string(PathOf("video")) + "?id=1", {{"access_token", token}});
       },
       405, kCodeMethodNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client for each case keeps a connection closed after one bad request from affecting
    // the next.
    httplib::Client client = front.Client();
    auto reply = c.send(client);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    Json envelope;
    ASSERT_EQ(orvane::testing::ParseInto(reply->body, &envelope), std::nullopt) << reply->body;
    EXPECT_EQ(envelope.at("code"), c.code);
    EXPECT_FALSE(envelope.at("msg").get<std::string>().empty());
  }
  // A new token can still be had, so the front survived all of the requests above.
  EXPECT_FALSE(front.Token().empty());
}

TEST(SandboxHttpTest, KeptAliveConnectionAnswersWithoutDelay) {
  RunningFront front({});
  // Fetched through a client of its own before the clock starts, so issuing it is not part of the
  // measured time.
  const std::string token = front.Token();
  httplib::Client client = front.Client();
  client.set_keep_alive(true);
  constexpr int kCalls = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    auto reply = client.Get(PathOf("get_user_info"), {{"access_token", token}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  // A reply held back until the client's delayed acknowledgement costs about
  // 40 ms; without that a call on loopback takes well under a millisecond.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kCalls * 10));
}

TEST(SandboxHttpTest, ConcurrentCreatesGetDistinctIds) {
  RunningFront front({});
  const std::string token = front.Token();
  constexpr int kThreads = 6;
  constexpr int kEach = 10;
  std::mutex mu;
  std::set<std::string> ids;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread has its own client and so its own connection, which lets the creates overlap in
    // the server.
    threads.emplace_back([&] {
      httplib::Client client = front.Client();
      for (int i = 0; i < kEach; ++i) {
        auto reply = client.Post(PathOf("create_customised_audio"), {{"access_token", token}},
                                 json::Write(kCreateVoice), "application/json");
        Json envelope;
        // A failed call is skipped rather than asserted on inside the thread; it leaves the set
        // short of an id, which the size check after the joins reports.
        if (!reply || orvane::testing::ParseInto(reply->body, &envelope) ||
            !envelope["data"].is_string())
          continue;
        // Taken after the reply has been parsed, so the lock guards the set without putting the
        // requests in a queue.
        std::lock_guard<std::mutex> lock(mu);
        ids.insert(envelope["data"].get<std::string>());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The set drops duplicates, so a size of 6 * 10 = 60 proves both that no create failed and that
  // no id was given twice.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  auto list = front.Client().Post(PathOf("list_customised_audio"), {{"access_token", token}}, "{}",
                                  "application/json");
  ASSERT_TRUE(list);
  Json envelope;
  ASSERT_EQ(orvane::testing::ParseInto(list->body, &envelope), std::nullopt);
  // The store's own count must match too, so no voice was lost or stored twice.
  EXPECT_EQ(envelope["data"]["page_info"]["total_count"], kThreads * kEach);
}

}  // namespace
}  // namespace orvane::mock
