// Nesting depth: the reader refuses text nested deeper than its limit without
// recursing, and everything that walks a value the reader accepts (writer,
// query rendering, shape checker, copy, destruction) fits in a 1 MiB stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/shape.h"
#include "json/writer.h"
#include "openapi/query.h"
#include "support/json_text.h"

namespace orvane::json {
namespace {

constexpr char kTooDeep[] = "invalid JSON: nesting deeper than 1000 levels";

// |levels| nested arrays (or objects, each under the key "k") around |core|.
std::string Nested(size_t levels, bool objects, const std::string& core = "1") {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += objects ? R"({"k":)" : "[";
  text += core;
  text.append(levels, objects ? '}' : ']');
  return text;
}

// The parts joined into one text.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

// Runs |fn| on a thread with a 1 MiB stack, the default main-thread stack of
// some platforms. Sanitizer builds have larger frames and get 8 MiB.
void OnSmallStack(const std::function<void()>& fn) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr size_t kStack = size_t{8} << 20;
#else
  constexpr size_t kStack = size_t{1} << 20;
#endif
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStack), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(JsonDepth, ReaderAcceptsExactlyTheLimit) {
  const std::string brackets(2000, '[');
  const std::string quoted_brackets = Join({"\"", brackets, "\""});
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"arrays at the limit", Nested(kMaxDepth, false), true},
      {"arrays one over", Nested(kMaxDepth + 1, false), false},
      {"objects at the limit", Nested(kMaxDepth, true), true},
      {"objects one over", Nested(kMaxDepth + 1, true), false},
      {"mixed one over", Join({"[", Nested(kMaxDepth, true), "]"}), false},
      {"far over", Nested(100000, false), false},
      {"deep only for a moment", Join({"[", Nested(999, false), ",", Nested(999, true), "]"}),
       true},
      {"brackets inside strings do not count", Nested(kMaxDepth, false, quoted_brackets), true},
      {"escaped quotes do not end a string", Nested(kMaxDepth, true, R"("\"[[[[[[\\\"{{{{{{")"),
       true},
      {"brackets in keys do not count",
       Join({"{", quoted_brackets, ":", Nested(kMaxDepth - 1, false), "}"}), true},
      {"a closing bracket too many does not hide depth", Join({"]", Nested(kMaxDepth + 1, false)}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json v;
    const std::optional<std::string> err = orvane::testing::ParseInto(c.text, &v);
    if (c.accepted) {
      EXPECT_EQ(err, std::nullopt);
      EXPECT_EQ(Write(v), c.text);
    } else {
      ASSERT_NE(err, std::nullopt);
      if (c.text[0] != ']') {
        EXPECT_EQ(*err, kTooDeep);
      }
    }
  }
}

TEST(JsonDepth, WalksOfTheDeepestAcceptedValueFitInOneMebibyteOfStack) {
  const Shape item = Record("Item", {{"K", "k", &kAnyShape}});
  const Shape items = ListOf(kAnyShape);
  for (const bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    const std::string text = Nested(kMaxDepth, objects);
    OnSmallStack([&] {
      Json v;
      ASSERT_EQ(orvane::testing::ParseInto(text, &v), std::nullopt);
      EXPECT_EQ(Write(v), text);
      EXPECT_EQ(openapi::StrVal(v), text);
      EXPECT_EQ(orvane::testing::Misfit(v, objects ? item : items), std::nullopt);
      EXPECT_EQ(orvane::testing::Misfit(v, kStringShape), std::string("json: cannot unmarshal ") +
                                                              (objects ? "object" : "array") +
                                                              " into value of type string");
      const Json copy = v;  // copied and destroyed on this stack too
      EXPECT_EQ(Write(copy), text);
    });
  }
}

TEST(JsonDepth, WriterDoesNotRecurse) {
  // Built in code, far deeper than the reader allows: only a writer that
  // keeps its place on the heap gets through on a small stack.
  constexpr size_t kLevels = 200000;
  OnSmallStack([] {
    Json v = "x";
    for (size_t i = 0; i < kLevels; ++i) {
      Json outer = (i % 2 == 0) ? Json::array() : Json::object();
      if (i % 2 == 0) {
        outer.push_back(std::move(v));
        outer.push_back(i);
      } else {
        outer["b"] = std::move(v);
        outer["a"] = true;
      }
      v = std::move(outer);
    }
    std::string expected;
    for (size_t i = kLevels; i-- > 0;) expected += (i % 2 == 0) ? "[" : R"({"a":true,"b":)";
    expected += R"("x")";
    for (size_t i = 0; i < kLevels; ++i) {
      if (i % 2 == 0) {
        expected += ',';
        expected += std::to_string(i);
        expected += ']';
      } else {
        expected += '}';
      }
    }
    EXPECT_EQ(Write(v), expected);
  });
}

}  // namespace
}  // namespace orvane::json
