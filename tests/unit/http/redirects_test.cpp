// The redirect driver over a scripted hop: what each hop is asked (URL,
// method, whether to follow, the time left) and what the exchange gives for
// each way a hop can end.

#include "http/redirects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::http {
namespace {

// One scripted hop's answer.
struct ScriptedHop {
  // The scripts fill these fields by position, so their order matters: {0, nullptr, "", true} is a
  // hop that ran out of time.
  long status = 200;
  const char* target = nullptr;  // the redirect's absolute target, or none
  const char* error = "";
  bool timed_out = false;
  const char* body = "";
  int sleep_ms = 0;  // time the hop takes
};

// What the driver asked of one hop.
struct SeenHop {
  std::string url;
  Method method = Method::kGet;
  bool follow = false;
  std::chrono::milliseconds left{0};
};

// Answers hop n with script[n]; the last entry repeats.
class FakeHops final : public HopSender {
 public:
  explicit FakeHops(std::vector<ScriptedHop> script) : script_(std::move(script)) {}

  // Records the hop before answering it, so seen also holds a hop that fails, and its size is the
  // number of this hop counted from 1.
  HopOutcome Send(const HopRequest& hop, ReplyReader& reader) override {
    seen.push_back(SeenHop{hop.url, hop.method, hop.follow, hop.left});
    // With two entries, hop 3 gets script_[min(3, 2) - 1], the second again. The script must not
    // be empty, or the index would wrap round.
    const ScriptedHop& s = script_[std::min(seen.size(), script_.size()) - 1];
    // A real sleep, since the driver is given no clock that a test could move forward.
    if (s.sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.sleep_ms));
    HopOutcome outcome;
    outcome.error = s.error;
    outcome.timed_out = s.timed_out;
    outcome.status = s.status;
    // The reader gets a status line and the blank line that ends the headers before any body, the
    // order in which an HTTP reply arrives.
    reader.Header("HTTP/1.1 " + std::to_string(s.status) + " X\r\n");
    reader.Header("\r\n");
    // A redirect is reported as a target only when the hop was asked to follow; otherwise its body
    // goes to the reader and becomes the reply, as "moved" does in the case without following.
    if (hop.follow && s.target != nullptr) {
      outcome.target = s.target;
    } else {
      reader.Body(s.body);
    }
    return outcome;
  }

  std::vector<SeenHop> seen;

 private:
  std::vector<ScriptedHop> script_;
};

constexpr const char* kUrl = "http://127.0.0.1:8012/open/v1/x";

TEST(SendFollowingRedirects, AppliesTheRulesOfEveryHop) {
  const struct {
    const char* name;
    Method method;
    Redirects redirects;
    std::vector<ScriptedHop> script;
    // Not null means success is expected, and an empty string is still a body, as in the 307 case;
    // when it is null, error must be set.
    const char* reply;              // the body given, or
    const char* error;              // the failure's text
    std::vector<const char*> urls;  // of the hops sent
    // Runs parallel to urls and must be as long, as one index reads both.
    std::vector<Method> methods;    // of the hops sent
  } cases[] = {
      {"no redirect",
       Method::kPost,
       Redirects::kSameOrigin,
       {{200, nullptr, "", false, "ok"}},
       "ok",
       nullptr,
       {kUrl},
       {Method::kPost}},
      {"302 turns a POST into a GET",
       Method::kPost,
       Redirects::kSameOrigin,
       {{302, "http://127.0.0.1:8012/b"}, {200, nullptr, "", false, "there"}},
       "there",
       nullptr,
       {kUrl, "http://127.0.0.1:8012/b"},
       {Method::kPost, Method::kGet}},
      {"307 repeats the POST",
       Method::kPost,
       Redirects::kSameOrigin,
       {{307, "http://127.0.0.1:8012/b"}, {308, "http://127.0.0.1:8012/c"}, {200}},
       "",
       nullptr,
       {kUrl, "http://127.0.0.1:8012/b", "http://127.0.0.1:8012/c"},
       {Method::kPost, Method::kPost, Method::kPost}},
      {"without following, a redirect is the reply",
       Method::kGet,
       Redirects::kNone,
       {{302, "http://127.0.0.1:8012/b", "", false, "moved"}},
       "moved",
       nullptr,
       {kUrl},
       {Method::kGet}},
      {"another origin is refused",
       Method::kPost,
       Redirects::kSameOrigin,
       {{302, "http://localhost:8012/b"}},
       nullptr,
       "POST \"http://127.0.0.1:8012/open/v1/x\": redirect to another origin refused: "
       "http://localhost:8012/b",
       {kUrl},
       {Method::kPost}},
      {"a later hop's failure names the request's URL",
       Method::kGet,
       Redirects::kSameOrigin,
       {{301, "http://127.0.0.1:8012/b"}, {0, nullptr, "connection refused"}},
       nullptr,
       "GET \"http://127.0.0.1:8012/open/v1/x\": connection refused",
       {kUrl, "http://127.0.0.1:8012/b"},
       {Method::kGet, Method::kGet}},
      {"a hop out of time",
       Method::kGet,
       Redirects::kSameOrigin,
       {{0, nullptr, "", true}},
       nullptr,
       "GET \"http://127.0.0.1:8012/open/v1/x\": timed out after 30000 milliseconds",
       {kUrl},
       {Method::kGet}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHops hops(c.script);
    // The time limit stays at its default, which is where the 30000 milliseconds of the last case
    // come from.
    Request request;
    request.method = c.method;
    request.url = kUrl;
    request.redirects = c.redirects;
    const Expected<std::string> reply = SendFollowingRedirects(request, hops);
    if (c.reply != nullptr) {
      // The argument of value_or is evaluated even on success, so error() is called only when
      // there is one.
      EXPECT_EQ(reply.value_or("<failed: " + (reply ? "" : reply.error().text) + ">"), c.reply);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().text, c.error);
    }
    // Fatal on a mismatch, because the loop below indexes seen by the expected count.
    ASSERT_EQ(hops.seen.size(), c.urls.size());
    for (size_t i = 0; i < c.urls.size(); ++i) {
      EXPECT_EQ(hops.seen[i].url, c.urls[i]) << i;
      EXPECT_EQ(hops.seen[i].method, c.methods[i]) << i;
      EXPECT_EQ(hops.seen[i].follow, c.redirects != Redirects::kNone) << i;
    }
  }
}

// kMaxRedirects redirects are followed; one more fails the exchange without
// sending anything further.
TEST(SendFollowingRedirects, FollowsAtMostTheHopLimit) {
  for (const int redirects : {kMaxRedirects, kMaxRedirects + 1}) {
    SCOPED_TRACE(redirects);
    // With n redirects and then a final reply, an exchange followed to its end takes n + 1 hops.
    std::vector<ScriptedHop> script(static_cast<size_t>(redirects),
                                    ScriptedHop{302, "http://127.0.0.1:8012/again"});
    script.push_back(ScriptedHop{200, nullptr, "", false, "done"});
    FakeHops hops(script);
    Request request;
    request.url = kUrl;
    const Expected<std::string> reply = SendFollowingRedirects(request, hops);
    if (redirects <= kMaxRedirects) {
      EXPECT_EQ(reply.value_or("<failed>"), "done");
      EXPECT_EQ(hops.seen.size(), static_cast<size_t>(redirects) + 1);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().text, "GET \"http://127.0.0.1:8012/open/v1/x\": more than " +
                                        std::to_string(kMaxRedirects) + " redirects");
      // The last hop sent is the one whose redirect exceeds the limit; the final "done" entry is
      // never reached.
      EXPECT_EQ(hops.seen.size(), static_cast<size_t>(kMaxRedirects) + 1);
    }
  }
}

// Each hop is given only what is left of the exchange's time, and no hop is
// sent once none is left.
TEST(SendFollowingRedirects, GivesEachHopTheTimeLeft) {
  constexpr int kHopMs = 60;
  // The single entry repeats, so the redirects never end by themselves. Ideally the hops start
  // with 200, 140, 80 and 20 ms left; the fourth sleeps past the limit, and no fifth is sent.
  FakeHops hops({ScriptedHop{302, "http://127.0.0.1:8012/again", "", false, "", kHopMs}});
  Request request;
  request.url = kUrl;
  request.time_limit = std::chrono::milliseconds(200);
  const auto start = Clock::now();
  const Expected<std::string> reply = SendFollowingRedirects(request, hops);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text,
            "GET \"http://127.0.0.1:8012/open/v1/x\": timed out after 200 milliseconds");
  // 200 ms hold at most four hops of 60 ms.
  ASSERT_GE(hops.seen.size(), 2u);
  EXPECT_LE(hops.seen.size(), 4u);
  EXPECT_LE(hops.seen[0].left, request.time_limit);
  EXPECT_GT(hops.seen[0].left, request.time_limit - std::chrono::milliseconds(kHopMs));
  for (size_t i = 1; i < hops.seen.size(); ++i) {
    // The sleep lasts at least 60 ms, so each hop must see at least that much less than the one
    // before; cutting both values to whole milliseconds keeps the difference.
    EXPECT_LE(hops.seen[i].left, hops.seen[i - 1].left - std::chrono::milliseconds(kHopMs)) << i;
    EXPECT_GT(hops.seen[i].left.count(), 0) << i;
  }
  EXPECT_GE(took, request.time_limit);
  // The last hop may start just before the limit and still sleep its full 60 ms; the other 100 ms
  // are slack for a busy machine, which puts the bound at 360 ms.
  EXPECT_LT(took, request.time_limit + std::chrono::milliseconds(kHopMs + 100));
}

}  // namespace
}  // namespace orvane::http
