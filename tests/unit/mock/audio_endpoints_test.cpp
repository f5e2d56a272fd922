// The audio tasks: a finished task's slices and subtitles.

#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"
#include "sandbox_fixture.h"

namespace orvane::mock {
namespace {

// Drives one audio task from creation to its finished state, by moving the fixture's clock instead
// of sleeping, and checks that text, slices and timings agree.
TEST_F(SandboxTest, FinishedAudioTaskHasConsistentSlicesAndSubtitles) {
  const std::string id = CreateId(kKinds[0]);
  now_ = kStart + kWork;
  const Json state = Read(kKinds[0], id);
  const Json& subtitles = state.at("subtitles");
  ASSERT_EQ(subtitles.size(), 2u);  // two sentences, one of them Chinese
  ASSERT_EQ(state.at("slice").size(), subtitles.size());
  EXPECT_EQ(subtitles[0].at("subtitle"), "Good morning.");
  EXPECT_EQ(subtitles[1].at("subtitle"), "早上好！");
  double at = 0;
  for (size_t i = 0; i < subtitles.size(); ++i) {
    // Carrying the end time forward in at makes a gap or overlap between neighbours fail; the
    // first subtitle must start at 0.
    EXPECT_DOUBLE_EQ(subtitles[i].at("start_time").get<double>(), at);
    at = subtitles[i].at("end_time").get<double>();
    EXPECT_NEAR(at - subtitles[i].at("start_time").get<double>(),
                state.at("slice")[i].at("duration").get<double>(), 1e-9);
  }
  // Here at holds the last subtitle's end, so the full audio lasts exactly that long.
  EXPECT_NEAR(state.at("full").at("duration").get<double>(), at, 1e-9);
}

}  // namespace
}  // namespace orvane::mock
