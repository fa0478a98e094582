#include "size.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseSize, AcceptedValues) {
  const std::pair<const char*, resolution> cases[] = {
      {"tessaly", {320, 240}}, {"TESSALY", {320, 240}},  {"Tessaly", {320, 240}},
      {"ravelon", {240, 135}}, {"corvel", {160, 128}},    {"pellori", {160, 128}},
      {"320x240", {320, 240}}, {"320X240", {320, 240}},   {"+320x+240", {320, 240}},
      {"0320x0240", {320, 240}}, {"1x1", {1, 1}},
      {"9223372036854775807x9223372036854775807", {INT64_MAX, INT64_MAX}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseSize(in), want) << in;
}

TEST(ParseSize, TextForm) {
  EXPECT_EQ((resolution{320, 240}).String(), "320x240");
  EXPECT_EQ(parseSize("+0320x0240").String(), "320x240");
}

TEST(ParseSize, PredefinedTargets) {
  EXPECT_EQ(predefinedTargets.size(), 4u);
  EXPECT_EQ(predefinedTargets.at("ravelon"), (resolution{240, 135}));
  EXPECT_EQ(predefinedTargets.at("tessaly"), (resolution{320, 240}));
  EXPECT_EQ(predefinedTargets.at("corvel"), (resolution{160, 128}));
  EXPECT_EQ(predefinedTargets.at("pellori"), (resolution{160, 128}));
}

TEST(ParseSizeDeathTest, RefusedValuesEndWithStatusOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"320", "must be WxH"},          {"tesaly", "must be WxH"},
      {"", "must be WxH"},             {"320x240x2", "positive integers"},
      {"x240", "positive integers"},   {"320x", "positive integers"},
      {"0x5", "positive integers"},    {"5x0", "positive integers"},
      {"-5x10", "positive integers"},  {"320 x 240", "positive integers"},
      {"3_20x240", "positive integers"}, {"3.0x240", "positive integers"},
      {"+-3x240", "positive integers"}, {"9223372036854775808x1", "positive integers"},
      {"1x-9223372036854775808", "positive integers"},
  };
  for (auto [in, why] : cases) {
    EXPECT_EXIT(parseSize(in), ::testing::ExitedWithCode(1), why) << in;
  }
}

}  // namespace
