/*
 * Tests the names, the scoped cap and the list of machine levels against each other, using only
 * levels the running processor has where the effective level must equal the cap.
 */
#include "cpu.h"

#include <gtest/gtest.h>

namespace {

TEST(KernelLevel, NamesRoundTrip) {
  for (KernelLevel level :
       {KernelLevel::Baseline, KernelLevel::Ssse3, KernelLevel::Avx2, KernelLevel::Avx512}) {
    EXPECT_EQ(parseKernelLevel(kernelLevelName(level)), level);
  }
  // Names match exactly, case included.
  EXPECT_EQ(parseKernelLevel("AVX2"), std::nullopt);
  EXPECT_EQ(parseKernelLevel(""), std::nullopt);
}

TEST(KernelLevel, CapLowersTheLevelForItsScopeOnly) {
  const KernelLevel before = kernelLevel();
  for (KernelLevel level : machineKernelLevels()) {
    KernelLevelCap cap(level);
    EXPECT_EQ(kernelLevel(), level);
    {
      KernelLevelCap inner(KernelLevel::Baseline);
      EXPECT_EQ(kernelLevel(), KernelLevel::Baseline);
    }
    // The inner scope must bring back the outer cap, not lift it.
    EXPECT_EQ(kernelLevel(), level);
  }
  EXPECT_EQ(kernelLevel(), before);
}

TEST(KernelLevel, MachineLevelsEndAtTheMachinesBest) {
  const auto levels = machineKernelLevels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), KernelLevel::Baseline);
  EXPECT_EQ(levels.back(), machineKernelLevel());
  // On a lesser machine this cap lies above its best and must change nothing.
  KernelLevelCap above(KernelLevel::Avx512);
  EXPECT_EQ(kernelLevel(), machineKernelLevel());
}

}  // namespace
