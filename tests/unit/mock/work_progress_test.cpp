// The background work of every kind: queued, then running, then done.

#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"
#include "sandbox_fixture.h"

namespace orvane::mock {
namespace {

// One entity of each kind is read at five moments of its life, by moving the test's clock rather
// than waiting.
TEST_F(SandboxTest, WorkGoesFromQueuedThroughRunningToDone) {
  for (const WorkKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    // The previous kind left the clock at fifty times kWork; without this reset the new entity
    // would not be created at kStart, from which the moments are counted.
    now_ = kStart;
    const std::string id = CreateId(kind);
    ASSERT_FALSE(id.empty());
    struct Moment {
      double elapsed;
      int status;
    };
    // Starts below zero so that the queued reading, which must be 0, passes the never-falling
    // check.
    int last_progress = -1;
    for (const Moment& moment : {Moment{0, kStatusQueued}, Moment{kWork * 0.3, kStatusRunning},
                                 Moment{kWork * 0.9, kStatusRunning}, Moment{kWork, kStatusDone},
                                 Moment{kWork * 50, kStatusDone}}) {
      now_ = kStart + moment.elapsed;
      const Json record = Read(kind, id);
      EXPECT_EQ(record.at("id"), id);
      EXPECT_EQ(record.at("status"), moment.status) << "at " << moment.elapsed << " s";
      const Json& result = record.at(kind.result_key);
      // Null and an empty string both count as no result, but the key itself must be present,
      // since at() throws without it.
      const bool has_result = !result.is_null() && result != "";
      EXPECT_EQ(has_result, moment.status == kStatusDone) << "at " << moment.elapsed << " s";
      if (kind.progress != nullptr) {
        const int progress = record.at(kind.progress).get<int>();
        EXPECT_GE(progress, last_progress);
        // Together with the next check this keeps a running entity, as at 0.3 and 0.9 of kWork,
        // strictly between 0 and 100.
        EXPECT_EQ(progress == 100, moment.status == kStatusDone);
        EXPECT_EQ(progress == 0, moment.status == kStatusQueued);
        last_progress = progress;
      }
    }
  }
}

}  // namespace
}  // namespace orvane::mock
