// The colour rule on PNG rows: every kind against a per-pixel reading of the samples, rows
// of several widths (packed bytes cut anywhere, the vector kernel's tail), and the sink's
// side: begin()'s alphaIsOne and the offered row buffer.
#include "png_colour.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "colour.h"
#include "png_test_util.h"

namespace {

// Offers the same buffer for every row and appends a copy of each row it gets, since the next row
// overwrites that buffer.
struct CapturingSink : RowSink {
  bool alphaIsOne = false;
  std::vector<Rgba16> rows, offered;
  bool usedOffer = true;

  void begin(int32_t width, int32_t, bool alpha) override {
    alphaIsOne = alpha;
    offered.assign(size_t(width), Rgba16{});
  }
  Rgba16* nextRowBuffer() override { return offered.data(); }
  void row(const Rgba16* pixels) override {
    // One row built elsewhere turns this false for good.
    usedOffer = usedOffer && pixels == offered.data();
    rows.insert(rows.end(), pixels, pixels + offered.size());
  }
  void end() override {}
};

// Sample c of pixel x, read independently of the decoder's loops.
uint32_t sample(const uint8_t* row, const png::Header& h, uint32_t x, int c) {
  // Counts samples, not bytes: channel 2 of RGB pixel 3 is sample 3 * 3 + 2 = 11, which at 16 bits
  // lies in bytes 22 and 23.
  const uint64_t i = uint64_t(x) * png::channelCount(h.colourType) + unsigned(c);
  if (h.depth == 16) return uint32_t(row[2 * i] << 8 | row[2 * i + 1]);
  return png_test::sampleAt(row, i, h.depth);
}

// The reference answer for one pixel, worked out from its own samples without the converter's
// table or loops; only the colour functions are shared with it.
Rgba16 expected(const uint8_t* row, const png::Header& h, const png::Colours& k, uint32_t x) {
  const auto s = [&](int c) { return sample(row, h, x, c); };
  const bool wide = h.depth == 16;
  const uint32_t opaque = wide ? 65535 : 255;
  const auto straight = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return wide ? colour::fromStraight16(r, g, b, a) : colour::fromStraight8(r, g, b, a);
  };
  switch (h.colourType) {
    case png::kGrey: {
      // A 4-bit 9 widens to 9 * 17 = 153, while the tRNS test below uses the unwidened 9.
      const uint32_t y = wide ? s(0) : s(0) * (255 / ((1u << h.depth) - 1));
      if (k.hasTrns) return straight(y, y, y, s(0) == k.trnsGrey ? 0 : opaque);
      return wide ? colour::fromGrey16(y) : colour::fromGrey8(y);
    }
    case png::kRgb: {
      const bool clear = s(0) == k.trnsRed && s(1) == k.trnsGreen && s(2) == k.trnsBlue;
      if (k.hasTrns) return straight(s(0), s(1), s(2), clear ? 0 : opaque);
      return wide ? colour::fromPremultiplied16(s(0), s(1), s(2), opaque)
                  : colour::fromPremultiplied8(s(0), s(1), s(2), opaque);
    }
    case png::kIndexed: {
      if (s(0) >= k.paletteSize) return colour::fromPremultiplied8(0, 0, 0, 255);
      const png::Colours::Entry& e = k.palette[s(0)];
      return colour::fromPaletteEntry(e.red, e.green, e.blue, e.alpha);
    }
    case png::kGreyAlpha: return straight(s(0), s(0), s(0), s(1));
    default: return straight(s(0), s(1), s(2), s(3));
  }
}

struct Kind {
  uint8_t colourType, depth;
};

TEST(PngColourRule, EveryKindAndWidthFollowsTheRule) {
  const Kind kinds[] = {{png::kGrey, 1},      {png::kGrey, 2},      {png::kGrey, 4},
                        {png::kGrey, 8},      {png::kGrey, 16},     {png::kRgb, 8},
                        {png::kRgb, 16},      {png::kIndexed, 1},   {png::kIndexed, 4},
                        {png::kIndexed, 8},   {png::kGreyAlpha, 8}, {png::kGreyAlpha, 16},
                        {png::kRgba, 8},      {png::kRgba, 16}};
  std::mt19937 rng(16);
  for (const Kind& kind : kinds) {
    // At depth 1, widths 1, 3 and 7 stay within one partial byte, 9 is a whole byte and one pixel,
    // and 70 is eight bytes and six pixels.
    for (uint32_t width : {1u, 3u, 7u, 9u, 70u}) {
      for (bool trns : {false, true}) {
        const png::Header h{width, 2, kind.depth, kind.colourType, false};
        png::Colours colours;
        if (kind.colourType == png::kIndexed) {
          // At depth 4 this gives 1 to 16 colours. Every entry gets a random colour, those past
          // paletteSize too, so a lookup that missed the limit would show up as something other
          // than black.
          colours.paletteSize = 1 + uint32_t(rng() % (1u << kind.depth));  // some beyond it
          for (auto& e : colours.palette) {
            e = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(trns ? rng() : 255)};
          }
        }
        std::vector<uint8_t> rows(2 * png::rowBytes(h, width));
        // About a quarter of the bytes are forced to zero, so zero samples and fully transparent
        // alphas turn up often.
        for (uint8_t& b : rows) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
        if (trns && kind.colourType != png::kIndexed) {
          // The first pixel's colour is the transparent one; pixel 1 differs from it in
          // the last sample only.
          colours.trnsGrey = uint16_t(sample(rows.data(), h, 0, 0));
          colours.trnsRed = uint16_t(sample(rows.data(), h, 0, 0));
          if (kind.colourType == png::kRgb) {
            colours.trnsGreen = uint16_t(sample(rows.data(), h, 0, 1));
            // Flipping the lowest bit leaves pixel 0 matching the key in red and green but not in
            // blue, so it must stay opaque: blue 200 gives the key 201.
            colours.trnsBlue = uint16_t(sample(rows.data(), h, 0, 2) ^ 1);
          }
        }
        // Grey-alpha and RGBA carry their own alpha, and the decoder refuses tRNS with them, so
        // both rounds run them without it.
        colours.hasTrns = trns && kind.colourType != png::kGreyAlpha &&
                          kind.colourType != png::kRgba;

        // A new sink and converter for each case keep tables and buffers of one layout out of the
        // next.
        CapturingSink sink;
        auto rule = png::colourRule(sink);
        rule->begin(h, colours);
        const uint64_t stride = png::rowBytes(h, width);
        for (int y = 0; y < 2; ++y) rule->row(rows.data() + y * stride);

        const std::string what = "colour type " + std::to_string(kind.colourType) + ", depth " +
                                 std::to_string(kind.depth) + ", width " +
                                 std::to_string(width) + (colours.hasTrns ? ", tRNS" : "");
        EXPECT_EQ(sink.alphaIsOne,
                  kind.colourType == png::kGrey && kind.depth <= 8 && !colours.hasTrns)
            << what;
        EXPECT_TRUE(sink.usedOffer) << what;
        // Fatal on a mismatch, because the loops below index rows up to 2 * width - 1.
        ASSERT_EQ(sink.rows.size(), 2 * size_t(width)) << what;
        for (uint32_t y = 0; y < 2; ++y) {
          for (uint32_t x = 0; x < width; ++x) {
            ASSERT_EQ(sink.rows[y * width + x], expected(rows.data() + y * stride, h, colours, x))
                << what << ", pixel " << x << " of row " << y;
          }
        }
      }
    }
  }
}

}  // namespace
