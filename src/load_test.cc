/*
 * Checks which sizes are refused and the wording of each refusal. The memory cases depend on the
 * physical memory of the machine that runs them.
 */
#include "load.h"

#include <gtest/gtest.h>

namespace {

TEST(TargetSizeProblem, RefusesWhatCannotBeHeld) {
  EXPECT_EQ(targetSizeProblem({1, 1}), std::nullopt);
  EXPECT_EQ(targetSizeProblem({320, 240}), std::nullopt);
  // The first three break the limit on a side, which is tested before any product. The fourth
  // overflows the byte count, and the last needs 60,000,000,000 bytes.
  const std::pair<resolution, const char*> refused[] = {
      {{2147483648, 1}, "width and height must be at most 2147483647"},
      {{1, 2147483648}, "width and height must be at most 2147483647"},
      {{INT64_MAX, INT64_MAX}, "width and height must be at most 2147483647"},
      {{2147483647, 2147483647}, "its output needs more than half"},
      {{100000, 100000}, "its output needs more than half"},
  };
  for (const auto& [res, why] : refused) {
    auto problem = targetSizeProblem(res);
    ASSERT_TRUE(problem) << res.String();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(problem->rfind("target size " + res.String() + " is too large: ", 0), 0u);
    EXPECT_NE(problem->find(why), std::string::npos) << *problem;
  }
}

TEST(ScalingProblem, CountsTheScalersRows) {
  EXPECT_EQ(scalingProblem({320, 240}, 4000, 3000), std::nullopt);
  // The output text alone would fit; the scaler's rows for so wide a target do not.
  ASSERT_EQ(targetSizeProblem({1000000000, 1}), std::nullopt);
  // The text takes 6,000,000,000 bytes, so the refusal has to come from adding the scaler's rows.
  auto problem = scalingProblem({1000000000, 1}, 160, 100);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("scaling 160x100 to it needs more than half"), std::string::npos);
}

}  // namespace
