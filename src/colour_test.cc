/*
 * Checks the colour rule on both sides of the 8-bit text: a table sends one pixel of each kind
 * through the panel text, and a second test compares the 16-bit values, where differences too
 * small for two hex digits still show.
 */
#include "colour.h"

#include <gtest/gtest.h>

#include "panel.h"

namespace {

// The text keeps the high byte of each 16-bit channel and no alpha: 0x80FF gives 80 and 0x00FF
// gives 00, cut off rather than rounded.
std::string text(Rgba16 p) {
  std::string out;
  appendPanelText(&p, 1, out);
  return out;
}

TEST(ColourRule, EveryKind) {
  using namespace colour;
  const std::pair<Rgba16, const char*> cases[] = {
      {fromPremultiplied8(255, 0, 0, 255), "ff0000"},
      {fromPremultiplied16(0x80FF, 0x00FF, 0xFFFF, 65535), "8000ff"},
      {fromStraight8(255, 255, 255, 128), "808080"},
      {fromStraight8(255, 255, 255, 127), "7f7f7f"},
      {fromStraight8(200, 100, 50, 128), "643219"},
      {fromStraight8(200, 100, 50, 0), "000000"},
      {fromStraight16(65535, 32768, 0, 65535), "ff8000"},
      {fromStraight16(65535, 65535, 65535, 0), "000000"},
      {fromGrey8(0x7a), "7a7a7a"},
      {fromGrey16(0x80FF), "808080"},
      {fromPaletteEntry(1, 2, 3, 255), "010203"},
      {fromLumaChroma(255, 128, 128), "ffffff"},
      {fromLumaChroma(0, 128, 128), "000000"},
      {fromLumaChroma(128, 128, 128), "808080"},
      {fromLumaChroma(76, 85, 255), "fe0000"},
      {fromCmyk(0, 0, 0, 0), "ffffff"},
      {fromCmyk(0, 255, 255, 0), "ff0000"},
      {fromCmyk(0, 0, 0, 128), "7f7f7f"},
      {fromCmyk(10, 20, 30, 255), "000000"},
  };
  for (const auto& [pixel, want] : cases) EXPECT_EQ(text(pixel), want);
}

TEST(ColourRule, SixteenBitValues) {
  // 200 * 257 * 128 / 255 is 25800 after the division drops its remainder; alpha is only widened,
  // 128 * 257 = 32896.
  EXPECT_EQ(colour::fromStraight8(200, 100, 50, 128), (Rgba16{25800, 12900, 6450, 32896}));
  EXPECT_EQ(colour::fromStraight8(255, 255, 255, 128).r, 32896);
  EXPECT_EQ(colour::fromGrey8(1), (Rgba16{257, 257, 257, 65535}));
  // Neutral luma/chroma equals 8-bit grey in all three channels.
  for (int y = 0; y < 256; ++y) EXPECT_EQ(colour::fromLumaChroma(y, 128, 128), colour::fromGrey8(y));
}

TEST(PanelText, WorkedExample) {
  const Rgba16 row[] = {colour::fromStraight8(255, 0, 0, 255), colour::fromStraight8(255, 255, 255, 128)};
  std::string out;
  // Pixels follow each other without a separator, six digits each.
  appendPanelText(row, 2, out);
  EXPECT_EQ(out, "ff0000808080");
}

}  // namespace
