/*
 * Tests parseSize, the text form of a resolution and the board table behind both boards() and
 * boardNames(). Accepted values are compared directly, while refused ones run as death tests,
 * because parseSize ends the process instead of returning an error.
 */
#include "size.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>

#include "quote.h"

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

// Signs and leading zeros are accepted on input but do not come back in the text.
TEST(ParseSize, TextForm) {
  EXPECT_EQ((resolution{320, 240}).String(), "320x240");
  EXPECT_EQ(parseSize("+0320x0240").String(), "320x240");
}

// The boards that shipped keep their names, sizes and places in the listings; a new one
// goes after them.
TEST(ParseSize, PredefinedTargets) {
  const Board shipped[] = {
      {"ravelon", {240, 135}}, {"tessaly", {320, 240}}, {"corvel", {160, 128}},
      {"pellori", {160, 128}}};
  // Stops the test if the table is too short, since the loop below indexes it by the position in
  // shipped. A longer table passes.
  ASSERT_GE(boards().size(), std::size(shipped));
  for (size_t i = 0; i < std::size(shipped); ++i) {
    EXPECT_EQ(boards()[i].name, shipped[i].name) << i;
    EXPECT_EQ(boards()[i].size, shipped[i].size) << shipped[i].name;
  }
  // Only the start is compared, so names added at the end do not break the test.
  EXPECT_TRUE(boardNames().starts_with("ravelon, tessaly, corvel, pellori")) << boardNames();
}

// Every board resolves in any letter case: none is named twice, nor with a capital that the
// lower-cased -size value could never match.
TEST(ParseSize, EveryBoardResolves) {
  std::set<std::string_view> seen;
  for (const Board& board : boards()) {
    EXPECT_TRUE(seen.insert(board.name).second) << board.name << " twice";
    EXPECT_EQ(simpleLowerCase(board.name), board.name);
    std::string upper(board.name);
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(parseSize(board.name), board.size) << board.name;
    EXPECT_EQ(parseSize(upper), board.size) << upper;
  }
}

// Each case runs in a child process that must exit with status 1 and print a matching message to
// stderr. Text without an x gets the "must be WxH" message; once there is an x, the halves are
// judged as numbers. So "0x5" is width 0 and height 5, not a hexadecimal number, and
// "1x-9223372036854775808" parses as a valid integer but fails for not being positive.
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
