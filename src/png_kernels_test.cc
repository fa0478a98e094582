// Every level of each kernel against the scalar reference (unfilters) or the colour rule
// (row conversion), through the kernel layer's cap.
#include "png_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "colour.h"
#include "cpu.h"

namespace {

std::vector<uint8_t> randomBytes(size_t n, std::mt19937& rng) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = uint8_t(rng());
  return bytes;
}

TEST(PngKernels, UnfilterEqualsTheReferenceForEveryFilterBppAndLevel) {
  std::mt19937 rng(4);
  for (KernelLevel level : machineKernelLevels()) {
    KernelLevelCap cap(level);
    for (uint8_t filter = 0; filter <= 4; ++filter) {
      for (unsigned bpp = 1; bpp <= 8; ++bpp) {
        // Row lengths from one pixel up, and one of many pixels.
        for (size_t pixels : {1, 2, 3, 5, 17, 301}) {
          const size_t length = pixels * bpp;
          const auto filtered = randomBytes(length + png_kernels::kRowSlack, rng);
          const auto previous = randomBytes(length + png_kernels::kRowSlack, rng);
          std::vector<uint8_t> expected = filtered, got = filtered;
          png_kernels::unfilterScalar(filter, expected.data(), previous.data(), length, bpp);
          png_kernels::unfilter(filter, got.data(), previous.data(), length, bpp);
          got.resize(length);
          expected.resize(length);
          EXPECT_EQ(got, expected) << kernelLevelName(level) << ", filter " << int(filter)
                                   << ", bpp " << bpp << ", " << pixels << " pixels";
        }
      }
    }
  }
}

// Paeth's ties are where a kernel may pick another neighbour: every (left, above, upper
// left) byte triple once, in 4-byte pixels (the vector lanes of every bpp run the same
// code; the other bpp are above). Pixels go in pairs: the first is filtered so that it
// decodes to the chosen left bytes, above it lie the upper-left bytes; the second sees the
// triple.
TEST(PngKernels, PaethEqualsTheReferenceForEveryNeighbourTripleAtEveryLevel) {
  for (unsigned bpp : {4u}) {
    const size_t pairs = ((size_t(1) << 24) + bpp - 1) / bpp, length = 2 * pairs * bpp;
    std::vector<uint8_t> filtered(length + png_kernels::kRowSlack);
    std::vector<uint8_t> previous(filtered.size()), decoded(filtered.size());
    for (size_t i = 0; i < length; ++i) {
      const size_t pixel = i / bpp, triple = (pixel / 2 * bpp + i % bpp) & 0xffffff;
      const uint8_t left = uint8_t(triple >> 16), above = uint8_t(triple >> 8);
      const uint8_t upperLeft = uint8_t(triple);
      previous[i] = pixel % 2 ? above : upperLeft;
      const int a = i >= bpp ? decoded[i - bpp] : 0, c = i >= bpp ? previous[i - bpp] : 0;
      const int b = previous[i], p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      decoded[i] = pixel % 2 ? uint8_t(filtered[i] + predictor) : left;
      if (pixel % 2 == 0) filtered[i] = uint8_t(left - predictor);
    }
    for (KernelLevel level : machineKernelLevels()) {
      KernelLevelCap cap(level);
      std::vector<uint8_t> got = filtered;
      png_kernels::unfilter(png_kernels::kPaeth, got.data(), previous.data(), length, bpp);
      const size_t first = size_t(
          std::mismatch(got.begin(), got.begin() + ptrdiff_t(length), decoded.begin()).first -
          got.begin());
      ASSERT_EQ(first, length) << kernelLevelName(level) << ", bpp " << bpp << ": byte " << first
                               << " is " << int(got[first]) << ", not " << int(decoded[first]);
    }
  }
}

TEST(PngKernels, ReferenceUnfilterFollowsThePngStandard) {
  // One pixel of 3 bytes after a known one: left (10, 20, 30), above (40, 50, 60), upper
  // left (70, 80, 90) for bytes 3-5; each filter's predictor worked out by hand.
  const uint8_t previous[] = {70, 80, 90, 40, 50, 60};
  struct Case {
    uint8_t filter;
    uint8_t second[3];  // the second pixel after unfiltering filtered bytes (1, 2, 3)
  };
  const Case cases[] = {
      {0, {1, 2, 3}},
      {1, {11, 22, 33}},
      {2, {41, 52, 63}},
      {3, {26, 37, 48}},  // (10 + 40) / 2 + 1 ...
      // Paeth: p = a + b - c = -20; |p - a| = 30, |p - b| = 60, |p - c| = 90: a.
      {4, {11, 22, 33}},
  };
  for (const Case& c : cases) {
    for (KernelLevel level : machineKernelLevels()) {
      KernelLevelCap cap(level);
      // The first pixel is filtered against (0, 0, 0) on the left and (70, 80, 90) above,
      // and its bytes are chosen to come out as (10, 20, 30).
      uint8_t first[3];
      for (int i = 0; i < 3; ++i) {
        const int above = previous[i];
        const int predictor = c.filter == 2 || c.filter == 4 ? above
                              : c.filter == 3                ? above / 2
                                                             : 0;
        first[i] = uint8_t(10 * (i + 1) - predictor);
      }
      std::vector<uint8_t> row = {first[0], first[1], first[2], 1, 2, 3};
      row.resize(row.size() + png_kernels::kRowSlack);
      std::vector<uint8_t> above(previous, previous + 6);
      above.resize(row.size());
      png_kernels::unfilter(c.filter, row.data(), above.data(), 6, 3);
      EXPECT_EQ((std::vector<uint8_t>(row.begin(), row.begin() + 6)),
                (std::vector<uint8_t>{10, 20, 30, c.second[0], c.second[1], c.second[2]}))
          << "filter " << int(c.filter) << " at " << kernelLevelName(level);
    }
  }
}

TEST(PngKernels, Rgb8RowsFollowTheColourRuleAtEveryLevel) {
  std::mt19937 rng(8);
  for (KernelLevel level : machineKernelLevels()) {
    KernelLevelCap cap(level);
    for (uint32_t width : {1u, 5u, 6u, 7u, 64u, 333u}) {
      const auto in = randomBytes(size_t(width) * 3, rng);
      std::vector<Rgba16> got(width);
      png_kernels::rgb8ToRgba16(in.data(), width, got.data());
      for (uint32_t x = 0; x < width; ++x) {
        ASSERT_EQ(got[x], colour::fromPremultiplied8(in[3 * x], in[3 * x + 1], in[3 * x + 2], 255))
            << kernelLevelName(level) << ", width " << width << ", pixel " << x;
      }
    }
  }
}

// Every (sample, alpha) pair in every channel: pixel v x 256 + a has samples v, v + 85 and
// v + 170 (mod 256) and alpha a; widths that end inside a vector step, on random rows.
TEST(PngKernels, StraightRowsFollowTheColourRuleForEverySampleAndAlphaAtEveryLevel) {
  std::vector<uint8_t> everyRgba, everyGreyAlpha;
  for (uint32_t v = 0; v < 256; ++v) {
    for (uint32_t a = 0; a < 256; ++a) {
      everyRgba.insert(everyRgba.end(),
                       {uint8_t(v), uint8_t(v + 85), uint8_t(v + 170), uint8_t(a)});
      everyGreyAlpha.insert(everyGreyAlpha.end(), {uint8_t(v), uint8_t(a)});
    }
  }
  std::mt19937 rng(16);
  for (KernelLevel level : machineKernelLevels()) {
    KernelLevelCap cap(level);
    for (uint32_t width : {65536u, 1u, 3u, 5u, 7u, 333u}) {
      const bool every = width == 65536;
      const auto rgba = every ? everyRgba : randomBytes(size_t(width) * 4, rng);
      const auto greyAlpha = every ? everyGreyAlpha : randomBytes(size_t(width) * 2, rng);
      std::vector<Rgba16> got(width), gotGrey(width);
      png_kernels::rgba8ToRgba16(rgba.data(), width, got.data());
      png_kernels::greyAlpha8ToRgba16(greyAlpha.data(), width, gotGrey.data());
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = &rgba[4 * size_t(x)];
        ASSERT_EQ(got[x], colour::fromStraight8(p[0], p[1], p[2], p[3]))
            << kernelLevelName(level) << ", RGBA width " << width << ", pixel " << x;
        const uint8_t* q = &greyAlpha[2 * size_t(x)];
        ASSERT_EQ(gotGrey[x], colour::fromStraight8(q[0], q[0], q[0], q[1]))
            << kernelLevelName(level) << ", grey-alpha width " << width << ", pixel " << x;
      }
    }
  }
}

}  // namespace
