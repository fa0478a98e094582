/*
 * Checks zoom parsing, the size bound, the length and byte checks on panel text, and the PNG
 * encoder, all through preview.h. Where a refusal's message matters the whole string is compared,
 * so a change of wording fails here too. The encoder's output is decoded again with libspng by
 * decodePngOrFail, and its pixels are compared with colours read straight from the hex text, so no
 * stored image is needed.
 */
#include "preview.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ParseZoom, OnlyPositiveDecimalIntegers) {
  // Leading zeros do not mean octal, so 007 is 7. The last entry is INT64_MAX + 1 and must be
  // refused, not wrapped or clamped.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"1", 1}, {"3", 3}, {"007", 7}, {"16384", 16384},
      {"0", std::nullopt}, {"-2", std::nullopt}, {"+2", std::nullopt}, {" 2", std::nullopt},
      {"2 ", std::nullopt}, {"1.5", std::nullopt}, {"x", std::nullopt}, {"", std::nullopt},
      {"0x10", std::nullopt}, {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseZoom(text), want) << '"' << text << '"';
}

TEST(PreviewSizeProblem, BoundsEachMagnifiedSide) {
  // A side of exactly 16384 is still allowed: 4096 x 4 reaches it, while 4096 x 5 = 20480 is
  // refused.
  EXPECT_FALSE(previewSizeProblem({16384, 1}, 1));
  EXPECT_FALSE(previewSizeProblem({4096, 4096}, 4));
  EXPECT_FALSE(previewSizeProblem({1, 16384}, 1));
  EXPECT_EQ(previewSizeProblem({4096, 4096}, 5),
            "preview too large: 4096x4096 at zoom 5 exceeds 16384 pixels on a side");
  EXPECT_TRUE(previewSizeProblem({1, 16385}, 1));
  // Products that would overflow are refused, not wrapped around into a small size.
  EXPECT_TRUE(previewSizeProblem({2, 2}, INT64_MAX));
  EXPECT_TRUE(previewSizeProblem({INT64_MAX, INT64_MAX}, 1));
}

TEST(PanelTextProblem, LengthSaysBothNumbers) {
  EXPECT_FALSE(panelTextProblem("0123456789ab", {2, 1}));
  EXPECT_EQ(panelTextProblem("0123456789ab\n", {2, 1}),
            "13 bytes, but panel pixel text of 2x1 has 12 (6 x 2 x 1)");
  EXPECT_EQ(panelTextProblem("", {3, 2}), "0 bytes, but panel pixel text of 3x2 has 36 (6 x 3 x 2)");
  // One whole pixel is present, but 1x2 needs two, so a multiple of six bytes is not enough.
  EXPECT_EQ(panelTextProblem("000000", {1, 2}),
            "6 bytes, but panel pixel text of 1x2 has 12 (6 x 1 x 2)");
}

TEST(PanelLengthProblem, AnInputThatWentOnIsMoreThanExpected) {
  EXPECT_FALSE(panelLengthProblem(12, {2, 1}));
  EXPECT_EQ(panelLengthProblem(13, {2, 1}), "13 bytes, but panel pixel text of 2x1 has 12 (6 x 2 x 1)");
  EXPECT_EQ(panelLengthProblem(-1, {2, 1}),
            "more than 12 bytes, but panel pixel text of 2x1 has 12 (6 x 2 x 1)");
}

TEST(PanelTextProblem, FirstBadByteByOffsetAndPixel) {
  const std::string good = std::string(6 * 3 * 2, '0');
  const struct {
    size_t offset;
    char byte;
    const char* want;
  } cases[] = {
      {0, 'A', "byte at offset 0 is \"A\", not a lower-case hexadecimal digit (pixel 0,0)"},
      {5, 'g', "byte at offset 5 is \"g\", not a lower-case hexadecimal digit (pixel 0,0)"},
      {6, 'F', "byte at offset 6 is \"F\", not a lower-case hexadecimal digit (pixel 1,0)"},
      {20, ' ', "byte at offset 20 is \" \", not a lower-case hexadecimal digit (pixel 0,1)"},
      {35, '\n', "byte at offset 35 is \"\\n\", not a lower-case hexadecimal digit (pixel 2,1)"},
      {23, '\xff', "byte at offset 23 is \"\\xff\", not a lower-case hexadecimal digit (pixel 0,1)"},
      {17, '\0', "byte at offset 17 is \"\\x00\", not a lower-case hexadecimal digit (pixel 2,0)"},
  };
  for (const auto& c : cases) {
    std::string text = good;
    text.back() = 'Z';  // a later fault, which must not be the one reported
    // Written after the Z, because the case at offset 35 has to replace it. The expected pixel
    // follows from the offset: 20 / 6 is pixel 3, which at width 3 is column 0 of row 1.
    text[c.offset] = c.byte;
    EXPECT_EQ(panelTextProblem(text, {3, 2}), c.want);
  }
  // 24 digits for four pixels, with all sixteen allowed digits among them.
  EXPECT_FALSE(panelTextProblem("0123456789abcdef00ff7f80", {2, 2}));
}

struct Decoded {
  uint32_t width = 0, height = 0;
  uint8_t colourType = 0, bitDepth = 0;
  std::vector<uint8_t> rgb;
};

Decoded decodePngOrFail(const std::string& png) {
  Decoded out;
  spng_ctx* ctx = spng_ctx_new(0);
  // The context reads from png's own storage, so png must stay alive until spng_ctx_free.
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in a
  // function returning Decoded.
  EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
  size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size), 0);
  out.rgb.resize(size);
  EXPECT_EQ(spng_decode_image(ctx, out.rgb.data(), size, SPNG_FMT_RGB8, 0), 0);
  spng_ctx_free(ctx);
  out.width = ihdr.width;
  out.height = ihdr.height;
  out.colourType = ihdr.color_type;
  out.bitDepth = ihdr.bit_depth;
  return out;
}

// Every panel pixel comes back as a uniform zoom x zoom block of exactly its colour.
TEST(EncodePreview, BlocksOfTheExactColours) {
  // Three columns, two rows; each byte value differs so a swapped channel or row shows.
  const std::string text = "ff0000" "00ff00" "0000ff"
                           "010203" "fefdfc" "80007f";
  const resolution res{3, 2};
  for (int64_t zoom : {1, 3}) {
    PreviewPng png = encodePreview(text, res, zoom);
    ASSERT_EQ(png.error, "");
    Decoded image = decodePngOrFail(png.bytes);
    EXPECT_EQ(image.width, 3 * zoom);
    EXPECT_EQ(image.height, 2 * zoom);
    EXPECT_EQ(image.colourType, SPNG_COLOR_TYPE_TRUECOLOR);
    EXPECT_EQ(image.bitDepth, 8);
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        const size_t at = (y * image.width + x) * 3;
        // Integer division maps an image position back to its panel pixel, six digits each. At
        // zoom 3, x = 7 and y = 4 give column 2 of row 1, so (1 x 3 + 2) x 6 = 30, where 80007f
        // starts.
        const size_t source = ((y / zoom) * 3 + x / zoom) * 6;
        for (int c = 0; c < 3; ++c) {
          const int want = std::stoi(text.substr(source + 2 * c, 2), nullptr, 16);
          ASSERT_EQ(image.rgb[at + c], want) << "zoom " << zoom << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
