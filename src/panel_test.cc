/*
 * Checks the hex text of pixels, first through appendPanelText alone, then row by row through
 * BinConverter.
 */
#include "panel.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(PanelText, EveryByteAsTwoLowerCaseDigitsOfTheHighByte) {
  std::vector<Rgba16> row;
  // For v = 1 the pixel is 0x01ff, 0x0100, 0xfe80 and must read "0101fe"; blue runs backwards so
  // that a swap with red or green shows.
  for (uint32_t v = 0; v < 256; ++v) {
    // The low byte must never carry into the digits; alpha is never written.
    row.push_back({uint16_t(v << 8 | 0xff), uint16_t(v << 8), uint16_t((255 - v) << 8 | 0x80),
                   uint16_t(v)});
  }
  std::string text;
  appendPanelText(row.data(), row.size(), text);
  ASSERT_EQ(text.size(), 256u * 6);
  for (uint32_t v = 0; v < 256; ++v) {
    // Six digits and the terminating zero.
    char want[7];
    std::snprintf(want, sizeof want, "%02x%02x%02x", v, v, 255 - v);
    EXPECT_EQ(text.substr(v * 6, 6), want);
  }
}

TEST(BinConverter, RowsInOrderReservedOnce) {
  BinConverter converter;
  converter.begin(2, 2, false);
  const Rgba16 top[] = {{0xff00, 0, 0, 0xffff}, {0, 0xff00, 0, 0xffff}};
  const Rgba16 bottom[] = {{0, 0, 0xff00, 0xffff}, {0x1200, 0x3400, 0x5600, 0xffff}};
  converter.row(top);
  converter.row(bottom);
  converter.end();
  EXPECT_EQ(converter.take(), "ff000000ff000000ff123456");
}

}  // namespace
