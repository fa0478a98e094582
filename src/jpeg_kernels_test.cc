// The JPEG row kernels at every kernel level the machine has, against the colour rule.
#include "jpeg_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "colour.h"
#include "cpu.h"

namespace {

// The row kernels compute the colour rule eight (SSE2), sixteen (AVX2) or 32 (AVX-512)
// pixels at a time; each must agree with it for every sample value, with chroma given per
// pixel or per pair of pixels. Luma differs between the two pixels of a pair, so that a
// kernel pairing the wrong chroma with a pixel shows.
TEST(JpegRowKernels, LumaChromaAgreesWithTheColourRuleForEverySample) {
  std::vector<uint8_t> cb(65536), cr(65536);
  for (size_t i = 0; i < 65536; ++i) {
    cb[i] = uint8_t(i & 0xff);
    cr[i] = uint8_t(i >> 8);
  }
  for (jpeg::Chroma chroma : {jpeg::Chroma::perPixel, jpeg::Chroma::perPair}) {
    const size_t share = chroma == jpeg::Chroma::perPair ? 2 : 1;
    std::vector<uint8_t> y(65536 * share);
    std::vector<Rgba16> out(y.size());
    for (KernelLevel level : machineKernelLevels()) {
      SCOPED_TRACE(std::string(kernelLevelName(level)) + (share == 2 ? " pairs" : ""));
      KernelLevelCap cap(level);
      int wrong = 0;
      for (int luma = 0; luma < 256; ++luma) {
        for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(luma + 111 * (i % 2));
        jpeg::lumaChromaRow(y.data(), cb.data(), cr.data(), chroma, out.size(), out.data());
        for (size_t i = 0; i < y.size(); ++i) {
          const size_t c = i / share;
          if (out[i] != colour::fromLumaChroma(y[i], cb[c], cr[c]) && ++wrong <= 3) {
            ADD_FAILURE() << "pixel " << i << " Y " << int(y[i]) << " Cb " << int(cb[c]) << " Cr "
                          << int(cr[c]);
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(JpegRowKernels, GreyAndRgbAgreeWithTheColourRule) {
  std::vector<uint8_t> a(256), b(256), c(256);
  for (size_t i = 0; i < 256; ++i) {
    a[i] = uint8_t(i);
    b[i] = uint8_t(255 - i);
    c[i] = uint8_t(i * 7);
  }
  std::vector<Rgba16> out(256);
  for (KernelLevel level : machineKernelLevels()) {
    SCOPED_TRACE(kernelLevelName(level));
    KernelLevelCap cap(level);
    jpeg::greyRow(a.data(), out.size(), out.data());
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(out[i], colour::fromGrey8(a[i])) << i;
    jpeg::rgbRow(a.data(), b.data(), c.data(), out.size(), out.data());
    for (size_t i = 0; i < 256; ++i) {
      EXPECT_EQ(out[i], colour::fromPremultiplied8(a[i], b[i], c[i], 255)) << i;
    }
  }
}

// Rows of every length up to a few groups of the widest lanes (32 pixels), so that each
// level's tail (single pixels, or a masked group) meets its wide code at every offset, and
// nothing is written past the row.
TEST(JpegRowKernels, EveryKernelAgreesWithTheColourRuleAtEveryRowLength) {
  constexpr size_t kLongest = 3 * 32 + 5;
  std::vector<uint8_t> planes[4];
  for (int p = 0; p < 4; ++p) {
    for (size_t i = 0; i < kLongest; ++i) planes[p].push_back(uint8_t(37 * i + 91 * size_t(p) + 5));
  }
  const uint8_t *a = planes[0].data(), *b = planes[1].data(), *c = planes[2].data(),
                *d = planes[3].data();
  auto ycbcrByte = [](int32_t sum) { return uint32_t(colour::fixedToChannel16(sum) >> 8); };
  auto ycck = [&](size_t i) {
    const int32_t luma = 65793 * a[i], cb = b[i] - 128, cr = c[i] - 128;
    return colour::fromCmyk(ycbcrByte(luma + 91881 * cr), ycbcrByte(luma - 22554 * cb - 46802 * cr),
                            ycbcrByte(luma + 116130 * cb), 255u - d[i]);
  };
  struct Kernel {
    const char* name;
    void (*run)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, size_t, Rgba16*);
  };
  const Kernel kernels[] = {
      {"grey", [](auto y, auto, auto, auto, size_t n, Rgba16* o) { jpeg::greyRow(y, n, o); }},
      {"luma/chroma",
       [](auto y, auto cb, auto cr, auto, size_t n, Rgba16* o) {
         jpeg::lumaChromaRow(y, cb, cr, jpeg::Chroma::perPixel, n, o);
       }},
      {"luma/chroma pairs",
       [](auto y, auto cb, auto cr, auto, size_t n, Rgba16* o) {
         jpeg::lumaChromaRow(y, cb, cr, jpeg::Chroma::perPair, n, o);
       }},
      {"rgb", [](auto r, auto g, auto b, auto, size_t n, Rgba16* o) { jpeg::rgbRow(r, g, b, n, o); }},
      {"cmyk", jpeg::cmykRow},
      {"ycck", jpeg::ycckRow},
  };
  const Rgba16 untouched = {1, 2, 3, 4};
  for (KernelLevel level : machineKernelLevels()) {
    KernelLevelCap cap(level);
    for (const Kernel& kernel : kernels) {
      for (size_t width = 0; width <= kLongest; ++width) {
        SCOPED_TRACE(std::string(kernelLevelName(level)) + " " + kernel.name + " width " +
                     std::to_string(width));
        std::vector<Rgba16> out(kLongest + 32, untouched);
        kernel.run(a, b, c, d, width, out.data());
        for (size_t i = 0; i < width; ++i) {
          const Rgba16 want[] = {colour::fromGrey8(a[i]), colour::fromLumaChroma(a[i], b[i], c[i]),
                                 colour::fromLumaChroma(a[i], b[i / 2], c[i / 2]),
                                 colour::fromPremultiplied8(a[i], b[i], c[i], 255),
                                 colour::fromCmyk(255u - a[i], 255u - b[i], 255u - c[i], 255u - d[i]),
                                 ycck(i)};
          ASSERT_EQ(out[i], want[&kernel - kernels]) << "pixel " << i;
        }
        for (size_t i = width; i < out.size(); ++i) ASSERT_EQ(out[i], untouched) << "pixel " << i;
      }
    }
  }
}

// The slot kernels spread the colour over three planes of whole pixels, every fourth word:
// each word they own gets the colour rule's channel, and every other word (the planes'
// other channels, and whatever lies past the row) stays as it was. Every length up to a few
// groups of the widest lanes, and one long row.
TEST(JpegRowKernels, SlotKernelsWriteTheColourRuleIntoTheirWordsAlone) {
  constexpr size_t kLongest = 3 * 32 + 5;
  std::vector<uint8_t> planes[3];
  for (int p = 0; p < 3; ++p) {
    for (size_t i = 0; i < 256 + kLongest; ++i) {
      planes[p].push_back(uint8_t(37 * i + 91 * size_t(p) + 5 + (p == 2 ? i / 256 * 11 : 0)));
    }
  }
  struct Kernel {
    const char* name;
    void (*run)(const uint8_t*, const uint8_t*, const uint8_t*, size_t, const ChannelSlots&);
    Rgba16 (*rule)(uint8_t, uint8_t, uint8_t);
    size_t share;  // pixels to a chroma sample
  };
  auto lumaChroma = [](uint8_t y, uint8_t cb, uint8_t cr) { return colour::fromLumaChroma(y, cb, cr); };
  const Kernel kernels[] = {
      {"grey", [](auto y, auto, auto, size_t n, const ChannelSlots& o) { jpeg::greySlots(y, n, o); },
       [](uint8_t y, uint8_t, uint8_t) { return colour::fromGrey8(y); }, 1},
      {"luma/chroma",
       [](auto y, auto cb, auto cr, size_t n, const ChannelSlots& o) {
         jpeg::lumaChromaSlots(y, cb, cr, jpeg::Chroma::perPixel, n, o);
       },
       lumaChroma, 1},
      {"luma/chroma pairs",
       [](auto y, auto cb, auto cr, size_t n, const ChannelSlots& o) {
         jpeg::lumaChromaSlots(y, cb, cr, jpeg::Chroma::perPair, n, o);
       },
       lumaChroma, 2},
  };
  std::vector<size_t> widths = {256};
  for (size_t width = 0; width <= kLongest; ++width) widths.push_back(width);
  for (KernelLevel level : machineKernelLevels()) {
    KernelLevelCap cap(level);
    for (const Kernel& kernel : kernels) {
      for (size_t width : widths) {
        SCOPED_TRACE(std::string(kernelLevelName(level)) + " " + kernel.name + " width " +
                     std::to_string(width));
        // Room past the row for a whole group of the widest lanes, all of it checked.
        const size_t words = 4 * (width + 32);
        std::vector<uint16_t> out[3];
        for (int c = 0; c < 3; ++c) {
          for (size_t w = 0; w < words; ++w) out[c].push_back(uint16_t(1000 * c + w));
        }
        const uint8_t *y = planes[0].data(), *cb = planes[1].data(), *cr = planes[2].data();
        kernel.run(y, cb, cr, width, {out[0].data() + 3, out[1].data() + 3, out[2].data() + 3});
        for (size_t w = 0; w < words; ++w) {
          const size_t i = w / 4;
          for (int c = 0; c < 3; ++c) {
            uint16_t want = uint16_t(1000 * c + w);
            if (w % 4 == 3 && i < width) {
              const Rgba16 p = kernel.rule(y[i], cb[i / kernel.share], cr[i / kernel.share]);
              want = c == 0 ? p.r : c == 1 ? p.g : p.b;
            }
            ASSERT_EQ(out[c][w], want) << "plane " << c << " word " << w;
          }
        }
      }
    }
  }
}

}  // namespace
