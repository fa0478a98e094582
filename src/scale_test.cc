/*
 * Checks the row-streaming Scaler against a slow, plain two-pass scaler written here and against
 * values worked out by hand. referenceTable computes the contributors and reciprocals of one axis,
 * and referenceScale applies them first across, then down. scaleImage drives the real Scaler in
 * order, begin, one call per source row, then end, while a Collector gathers the canvas rows that
 * come out. Comparisons with the reference are exact, so its order and grouping of floating-point
 * operations matter: a rearranged sum can round differently.
 */
#include "scale.h"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "colour.h"
#include "cpu.h"

namespace {

// ---- A plain reference: whole-image two-pass loops, one channel at a time. ----

struct RefList {
  // Source index and unnormalised weight, in rising index order. referenceScale adds the products
  // in this order, which settles how the sum rounds.
  std::vector<std::pair<int32_t, double>> contributors;
  // One over the sum of the weights, and that value divided by 65535. The scaled one normalises
  // and maps 16-bit samples to 0..1 in one multiplication; the plain one serves the down pass,
  // whose input is already in that range.
  double reciprocal = 0, reciprocalScaled = 0;
};

// Builds a triangle filter for one axis. sourceLength must be above zero: with no contributors the
// sum would stay 0 and the reciprocal become infinite.
std::vector<RefList> referenceTable(int32_t sourceLength, int32_t destLength) {
  const double scale = double(sourceLength) / double(destLength);
  // h is the triangle's reach in source samples and k its slope. Enlarging keeps a reach of 1,
  // which is linear interpolation; shrinking 4 to 2 widens the reach to 2 and halves the slope, so
  // that each source sample still counts.
  double h = 1, k = 1;
  if (scale > 1) {
    h = scale;
    k = 1 / scale;
  }
  std::vector<RefList> table(static_cast<size_t>(destLength));
  for (int32_t d = 0; d < destLength; ++d) {
    // Pixel centres lie at half positions, so this is where destination d falls among the source
    // indices: 4 to 2 gives 0.5 and 2.5.
    const double c = (d + 0.5) * scale - 0.5;
    // The range is cut to the source, so destinations at the edges keep fewer weights; dividing by
    // their smaller sum makes up for it.
    const int64_t low = std::max<int64_t>(0, int64_t(std::floor(c - h)));
    const int64_t high = std::min<int64_t>(sourceLength, int64_t(std::ceil(c + h)));
    double sum = 0;
    for (int64_t i = low; i < high; ++i) {
      const double t = std::fabs((c - double(i)) * k);
      // The rounded-out range can hold samples beyond the reach: for 8 to 4, d = 1 has its centre
      // at 2.5 and low at 0, where t is 1.25. A sample exactly at the reach has no weight and is
      // left out too.
      if (t >= 1) continue;
      const double w = 1 - t;
      if (w == 0) continue;
      table[size_t(d)].contributors.push_back({int32_t(i), w});
      sum = sum + w;
    }
    table[size_t(d)].reciprocal = 1 / sum;
    // Two divisions, not 1 / (sum * 65535), which can differ in the last bit and so fail the
    // equality checks.
    table[size_t(d)].reciprocalScaled = table[size_t(d)].reciprocal / 65535;
  }
  return table;
}

uint16_t channel(const Rgba16& p, int ch) {
  const uint16_t values[] = {p.r, p.g, p.b, p.a};
  return values[ch];
}

// Truncates to 16 bits; the caller has already added 0.5. NaN goes first because clamp would let
// it through, and the clamp precedes the cast because converting a double beyond the integer's
// range is undefined.
uint16_t referenceValue(double v) {
  if (std::isnan(v)) return 0;
  const int64_t truncated = int64_t(std::clamp(v, -1.0, 1e6));
  return uint16_t(std::clamp<int64_t>(truncated, 0, 65535));
}

struct Image {
  int32_t width = 0, height = 0;
  std::vector<Rgba16> pixels;
  const Rgba16& at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The across pass fills mid with one double per channel for each source row and target column; the
// down pass then combines those rows. An empty source gives a zeroed image, and returns before the
// tables would divide by an empty sum.
Image referenceScale(const Image& src, int32_t width, int32_t height, bool alphaIsOne) {
  Image out{width, height, std::vector<Rgba16>(size_t(width) * size_t(height), Rgba16{0, 0, 0, 0})};
  if (src.width == 0 || src.height == 0) return out;
  const auto across = referenceTable(src.width, width);
  const auto down = referenceTable(src.height, height);
  // mid[(y * width + x) * 4 + ch]
  std::vector<double> mid(size_t(width) * size_t(src.height) * 4);
  for (int32_t y = 0; y < src.height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int ch = 0; ch < 4; ++ch) {
        double acc = 0;
        for (const auto& [i, w] : across[size_t(x)].contributors) {
          acc = acc + double(channel(src.at(i, y), ch)) * w;
        }
        double cell = acc * across[size_t(x)].reciprocalScaled;
        // Alpha becomes exactly 1 whatever the source holds, where a weighted sum could miss 1 by
        // a rounding step.
        if (alphaIsOne && ch == 3) cell = 1;
        mid[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(ch)] = cell;
      }
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      double acc[4];
      for (int ch = 0; ch < 4; ++ch) {
        acc[ch] = 0;
        for (const auto& [i, w] : down[size_t(y)].contributors) {
          acc[ch] = acc[ch] + mid[(size_t(i) * size_t(width) + size_t(x)) * 4 + size_t(ch)] * w;
        }
      }
      // Colour and alpha are sums over the same weights, so they can be compared before
      // normalising. A clamped channel then holds the same double as alpha and ends as the same
      // 16-bit value.
      for (int ch = 0; ch < 3; ++ch) {
        if (acc[ch] > acc[3]) acc[ch] = acc[3];
      }
      uint16_t v[4];
      for (int ch = 0; ch < 4; ++ch) {
        // Adding 0.5 before truncation rounds to nearest: a quarter of white is 16383.75, which
        // becomes 16384.25 and then 16384.
        v[ch] = referenceValue(((acc[ch] * down[size_t(y)].reciprocal) * 65535) + 0.5);
      }
      out.pixels[size_t(y) * size_t(width) + size_t(x)] = {v[0], v[1], v[2], v[3]};
    }
  }
  return out;
}

// ---- Driving the scaler. ----

// Collects the canvas rows and records how the stream was called.
struct Collector : RowSink {
  int begins = 0, ends = 0, rowsAfterEnd = 0;
  int32_t width = -1, height = -1;
  // Starts true, so a false seen afterwards must have come from begin().
  bool alphaIsOne = true;
  // Borrowed from the scaleImage call in progress, and null once that call returns.
  const int32_t* sourceRowsFed = nullptr;
  std::vector<int32_t> fedWhenEmitted;  // source rows fed when each canvas row arrived
  std::vector<Rgba16> pixels;

  void begin(int32_t w, int32_t h, bool a) override {
    ++begins;
    width = w;
    height = h;
    alphaIsOne = a;
  }
  // Needs begin() first, since width is the number of pixels copied and starts at -1. The pixels
  // are appended, so rows must arrive from top to bottom for the image to come out right.
  void row(const Rgba16* p) override {
    if (ends > 0) ++rowsAfterEnd;
    if (sourceRowsFed) fedWhenEmitted.push_back(*sourceRowsFed);
    pixels.insert(pixels.end(), p, p + width);
  }
  void end() override { ++ends; }
};

// Feeds src row by row through one reused buffer, so the scaler cannot rely on a row
// staying valid after its call; with `intoOffered`, into the channel slots or the buffer
// the scaler offers where it offers them, as a decoder does.
Image scaleImage(const Image& src, int32_t width, int32_t height, bool alphaIsOne = false,
                 Collector* collector = nullptr, bool intoOffered = false) {
  Collector local;
  Collector& sink = collector ? *collector : local;
  int32_t fed = 0;
  sink.sourceRowsFed = &fed;
  Scaler scaler(width, height, sink);
  scaler.begin(src.width, src.height, alphaIsOne);
  std::vector<Rgba16> buffer(size_t(src.width));
  for (int32_t y = 0; y < src.height; ++y) {
    const Rgba16* pixels = src.pixels.data() + size_t(y) * size_t(src.width);
    // Channel slots are tried first, then an offered row buffer, then the local buffer. The slots
    // have no place for alpha, so they may only be offered when alpha is taken as one.
    if (const ChannelSlots slots = intoOffered ? scaler.nextRowSlots() : ChannelSlots{}) {
      EXPECT_TRUE(alphaIsOne);
      for (int32_t x = 0; x < src.width; ++x) {
        // The slots are interleaved: neighbouring pixels of one channel lie four elements apart.
        slots.red[4 * x] = pixels[x].r;
        slots.green[4 * x] = pixels[x].g;
        slots.blue[4 * x] = pixels[x].b;
      }
      ++fed;
      scaler.rowInSlots();
      continue;
    }
    Rgba16* offered = intoOffered ? scaler.nextRowBuffer() : nullptr;
    Rgba16* row = offered ? offered : buffer.data();
    std::copy_n(pixels, src.width, row);
    // Counted before the call, so that a canvas row emitted during it sees the current source row
    // as fed.
    ++fed;
    scaler.row(row);
    // Overwriting the buffer makes a scaler that kept the pointer, instead of using the row at
    // once, produce wrong pixels.
    std::fill(buffer.begin(), buffer.end(), Rgba16{1, 2, 3, 4});
  }
  scaler.end();
  // Cleared only after end(), so that rows emitted there are still recorded; fed goes out of scope
  // on return, and a caller's collector outlives it.
  sink.sourceRowsFed = nullptr;
  return {width, height, sink.pixels};
}

Image uniform(int32_t width, int32_t height, Rgba16 p) {
  return {width, height, std::vector<Rgba16>(size_t(width) * size_t(height), p)};
}

Image fromRow(std::initializer_list<Rgba16> row) {
  return {int32_t(row.size()), 1, std::vector<Rgba16>(row)};
}

// Reduces each channel to its upper eight bits, so that comparisons ignore small rounding
// differences in the low byte: 16384 becomes 64.
Rgba16 highBytes(Rgba16 p) {
  return {uint16_t(p.r >> 8), uint16_t(p.g >> 8), uint16_t(p.b >> 8), uint16_t(p.a >> 8)};
}

// Pixels of the given kind: premultiplied with colour at most alpha, opaque, or any four
// values (colour above alpha included, which the clamp must handle).
enum class Fill { Premultiplied, Opaque, Anything };

// The seed determines the pixels, so a failing case can be repeated.
Image randomImage(int32_t width, int32_t height, Fill fill, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> any(0, 65535);
  Image img{width, height, {}};
  img.pixels.resize(size_t(width) * size_t(height));
  for (Rgba16& p : img.pixels) {
    const uint16_t a = fill == Fill::Opaque ? 65535 : uint16_t(any(rng));
    // a + 1 is computed as int, so alpha 65535 gives 65536 without wrapping, and alpha 0 gives a
    // modulus of 1 and thus colour 0.
    auto colour = [&] { return uint16_t(fill == Fill::Anything ? any(rng) : any(rng) % (a + 1)); };
    p.r = colour();
    p.g = colour();
    p.b = colour();
    p.a = a;
  }
  return img;
}

// ---- Weight tables. ----

void expectList(const WeightList& list, int32_t first, std::vector<double> weights, double sum) {
  EXPECT_EQ(list.first, first);
  EXPECT_EQ(list.weights, weights);
  EXPECT_EQ(list.reciprocal, 1 / sum);
  EXPECT_EQ(list.reciprocalScaled, (1 / sum) / 65535);
}

// The centres are -0.25, 0.25, 0.75 and 1.25. The outer two have a neighbour on one side only,
// which leaves a single weight of 0.75 and a sum below 1.
TEST(WeightTable, EnlargingTwoToFour) {
  const auto table = makeWeightTable(2, 4);
  ASSERT_EQ(table.size(), 4u);
  expectList(table[0], 0, {0.75}, 0.75);
  expectList(table[1], 0, {0.75, 0.25}, 1.0);
  expectList(table[2], 0, {0.25, 0.75}, 1.0);
  expectList(table[3], 1, {0.75}, 0.75);
}

TEST(WeightTable, ShrinkingFourToTwo) {
  const auto table = makeWeightTable(4, 2);
  ASSERT_EQ(table.size(), 2u);
  expectList(table[0], 0, {0.75, 0.75, 0.25}, 1.75);
  expectList(table[1], 1, {0.25, 0.75, 0.75}, 1.75);
}

// Destination 1 has its centre at 2.5 and weighs samples 1 to 4 by 0.25, 0.75, 0.75 and 0.25.
// Destinations 0 and 3 are cut off at the edges and sum to 1.75, so they are not tested here.
TEST(WeightTable, InnerDestinationShrinkingEightToFourSumsToTwo) {
  const auto table = makeWeightTable(8, 4);
  for (size_t d : {1u, 2u}) {
    double sum = 0;
    for (double w : table[d].weights) sum += w;
    EXPECT_EQ(sum, 2.0) << d;
    EXPECT_EQ(table[d].reciprocal, 0.5) << d;
  }
}

// At equal lengths each centre falls on its own sample and the neighbours lie exactly at the
// reach, so a single weight of 1 must remain, without zero weights beside it.
TEST(WeightTable, EqualLengthsGiveEachSampleItself) {
  for (int32_t n : {1, 2, 7, 320, 4001}) {
    const auto table = makeWeightTable(n, n);
    ASSERT_EQ(table.size(), size_t(n));
    for (int32_t d = 0; d < n; ++d) {
      EXPECT_EQ(table[size_t(d)].first, d);
      EXPECT_EQ(table[size_t(d)].weights, std::vector<double>{1.0});
      EXPECT_EQ(table[size_t(d)].reciprocal, 1.0);
    }
  }
}

TEST(WeightTable, MatchesTheAlgorithmContributorByContributor) {
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1},   {1, 9},    {9, 1},     {3, 997},
                                               {997, 3}, {4000, 320}, {320, 4000}, {1080, 135},
                                               {7, 5},   {5, 7},    {1000, 999}, {999, 1000}};
  for (const auto& [source, dest] : sizes) {
    const auto want = referenceTable(source, dest);
    const auto got = makeWeightTable(source, dest);
    ASSERT_EQ(got.size(), want.size());
    for (size_t d = 0; d < got.size(); ++d) {
      // A WeightList stores only its first index, with the weights following without gaps.
      // Rebuilding the indices lets the comparison catch a wrong start or a shifted weight as well
      // as a wrong value.
      std::vector<std::pair<int32_t, double>> contributors;
      for (size_t j = 0; j < got[d].weights.size(); ++j) {
        contributors.push_back({got[d].first + int32_t(j), got[d].weights[j]});
      }
      ASSERT_EQ(contributors, want[d].contributors) << source << "->" << dest << " d=" << d;
      ASSERT_EQ(got[d].reciprocal, want[d].reciprocal);
      ASSERT_EQ(got[d].reciprocalScaled, want[d].reciprocalScaled);
    }
  }
}

// ---- Pixel facts. ----

TEST(Scaler, EnlargesBlackWhiteToTheKnownRamp) {
  const Image src = fromRow({colour::fromPremultiplied8(0, 0, 0, 255),
                             colour::fromPremultiplied8(255, 255, 255, 255)});
  const Image out = scaleImage(src, 4, 1);
  const int want[] = {0, 64, 191, 255};
  ASSERT_EQ(out.pixels.size(), 4u);
  for (size_t x = 0; x < 4; ++x) {
    const Rgba16 p = highBytes(out.pixels[x]);
    EXPECT_EQ(p, (Rgba16{uint16_t(want[x]), uint16_t(want[x]), uint16_t(want[x]), 255})) << x;
  }
}

TEST(Scaler, ShrinksGreyRampToExactSixteenBitValues) {
  const Image src = fromRow({colour::fromPremultiplied8(0, 0, 0, 255),
                             colour::fromPremultiplied8(85, 85, 85, 255),
                             colour::fromPremultiplied8(170, 170, 170, 255),
                             colour::fromPremultiplied8(255, 255, 255, 255)});
  const Image out = scaleImage(src, 2, 1);
  ASSERT_EQ(out.pixels.size(), 2u);
  // In 8-bit terms (0.75 * 0 + 0.75 * 85 + 0.25 * 170) / 1.75 is 60.71; as a share of 255 scaled
  // to 65535 that is 15603.6, which rounds to 15604.
  EXPECT_EQ(out.pixels[0], (Rgba16{15604, 15604, 15604, 65535}));
  EXPECT_EQ(out.pixels[1], (Rgba16{49931, 49931, 49931, 65535}));
  EXPECT_EQ(highBytes(out.pixels[0]).r, 60);
  EXPECT_EQ(highBytes(out.pixels[1]).r, 195);
}

// Source and target sizes covering shrink, enlarge, one equal axis and 1x1 sources.
const int32_t kUniformSizes[][4] = {
    {1, 1, 1, 1},     {1, 1, 7, 3},    {1, 1, 320, 240}, {8, 6, 3, 2},   {3, 2, 8, 6},
    {10, 10, 10, 3},  {10, 10, 4, 10}, {997, 3, 3, 997}, {5, 1, 5, 9},   {640, 480, 320, 240},
    {320, 240, 240, 135}, {2, 2, 2, 2},
};

// Whatever the weights, dividing by their sum must give a uniform colour back, at the cut-off
// edges too. The source is opaque, so alphaIsOne must make no difference.
TEST(Scaler, UniformOpaqueColourKeepsItsBytesAtEverySize) {
  const Rgba16 colours[] = {colour::fromPremultiplied8(0x12, 0x9a, 0xfe, 255),
                            colour::fromPremultiplied8(255, 255, 255, 255),
                            colour::fromPremultiplied8(1, 0, 254, 255)};
  for (const Rgba16 c : colours) {
    for (const auto& s : kUniformSizes) {
      for (bool alphaIsOne : {false, true}) {
        const Image out = scaleImage(uniform(s[0], s[1], c), s[2], s[3], alphaIsOne);
        ASSERT_EQ(out.pixels.size(), size_t(s[2]) * size_t(s[3]));
        for (const Rgba16& p : out.pixels) {
          ASSERT_EQ(highBytes(p), highBytes(c)) << s[0] << "x" << s[1] << "->" << s[2] << "x" << s[3];
        }
      }
    }
  }
}

// Run without alphaIsOne, which would replace the alpha of 128 that this test expects to survive.
TEST(Scaler, UniformHalfTransparentRedGivesHalfRedAtEverySize) {
  const Rgba16 red = colour::fromStraight8(255, 0, 0, 128);
  for (const auto& s : kUniformSizes) {
    const Image out = scaleImage(uniform(s[0], s[1], red), s[2], s[3]);
    for (const Rgba16& p : out.pixels) {
      ASSERT_EQ(highBytes(p), (Rgba16{128, 0, 0, 128})) << s[0] << "x" << s[1] << "->" << s[2]
                                                         << "x" << s[3];
    }
  }
}

TEST(Scaler, FullyTransparentRegionStaysZero) {
  // Left half transparent, right half opaque red; the outer columns see only their half.
  Image src = uniform(8, 4, colour::fromPremultiplied8(255, 0, 0, 255));
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) src.pixels[size_t(y * 8 + x)] = Rgba16{0, 0, 0, 0};
  }
  // Target column 0 draws on source columns 0 to 2 and column 3 on 5 to 7. Columns 1 and 2 mix
  // both halves and are not checked.
  const Image out = scaleImage(src, 4, 2);
  for (int32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(out.at(0, y), (Rgba16{0, 0, 0, 0}));
    EXPECT_EQ(highBytes(out.at(3, y)), (Rgba16{255, 0, 0, 255}));
  }
}

TEST(Scaler, ColourIsClampedToAlpha) {
  // Colour above alpha cannot come from the colour rule, but the clamp must still hold it.
  const Image src = randomImage(9, 7, Fill::Anything, 7);
  // Shrinking, enlarging, and one axis of equal length.
  for (const auto& [w, h] : {std::pair{4, 3}, std::pair{20, 15}, std::pair{9, 2}}) {
    for (const Rgba16& p : scaleImage(src, w, h).pixels) {
      ASSERT_LE(p.r, p.a);
      ASSERT_LE(p.g, p.a);
      ASSERT_LE(p.b, p.a);
    }
  }
  // Red, green and blue all exceed the alpha of 30000, so each must come out equal to the output
  // alpha, not merely near it.
  const Image bright = uniform(3, 3, Rgba16{65535, 40000, 65535, 30000});
  for (const Rgba16& p : scaleImage(bright, 5, 2).pixels) {
    EXPECT_EQ(p.r, p.a);
    EXPECT_EQ(p.g, 40000 > p.a ? p.a : 40000);
    EXPECT_EQ(p.b, p.a);
  }
}

TEST(Scaler, AlphaIsOneTakesAlphaAsExactlyOne) {
  // Only the alpha cell changes: the source's own alpha channel is then ignored.
  const Image src = uniform(4, 4, Rgba16{20000, 30000, 40000, 0});
  const Image opaque = scaleImage(src, 3, 5, true);
  for (const Rgba16& p : opaque.pixels) EXPECT_EQ(p, (Rgba16{20000, 30000, 40000, 65535}));
  // With the real alpha of 0 in force, the clamp pulls the colours down to 0 as well.
  const Image transparent = scaleImage(src, 3, 5, false);
  for (const Rgba16& p : transparent.pixels) EXPECT_EQ(p, (Rgba16{0, 0, 0, 0}));
}

// ---- The stream. ----

// Below AVX2 the scaler hands each canvas row on as soon as its last source row is in. At
// AVX2 it takes source rows four at a time (at AVX-512 eight, where alpha cells are exactly
// 1), so a canvas row may wait for up to three (seven) more, but never past the source's end.
TEST(Scaler, StreamsEachCanvasRowWithinABatchOfItsLastSourceRow) {
  const std::pair<int32_t, int32_t> heights[] = {{40, 7}, {7, 40}, {12, 12}, {997, 3}, {1, 5},
                                                 {6, 2}};
  for (const auto& [sourceHeight, height] : heights) {
    for (KernelLevel level : machineKernelLevels()) {
      const bool baseline = level < KernelLevel::Avx2;
      for (const auto& [fill, alphaIsOne] : {std::pair{Fill::Premultiplied, false},
                                             std::pair{Fill::Opaque, false},
                                             std::pair{Fill::Opaque, true}}) {
        Collector sink;
        {
          // The cap is held in a block of its own, so it covers the scaling and not the checks
          // that follow.
          KernelLevelCap cap(level);
          scaleImage(randomImage(5, sourceHeight, fill, 3), 6, height, alphaIsOne, &sink);
        }
        EXPECT_EQ(sink.begins, 1);
        EXPECT_EQ(sink.ends, 1);
        EXPECT_EQ(sink.rowsAfterEnd, 0);
        EXPECT_EQ(sink.width, 6);
        EXPECT_EQ(sink.height, height);
        // The canvas is announced as not known to be opaque, even when the source is.
        EXPECT_FALSE(sink.alphaIsOne);
        const auto table = makeWeightTable(sourceHeight, height);
        ASSERT_EQ(sink.fedWhenEmitted.size(), size_t(height));
        for (int32_t y = 0; y < height; ++y) {
          const auto& list = table[size_t(y)];
          // One past the last contributing index, which is also how many source rows must be fed.
          // For 6 to 2, row 0 uses source rows 0 to 3 and needs 4.
          const int32_t needed = list.first + int32_t(list.weights.size());
          const int32_t late = level >= KernelLevel::Avx512 && alphaIsOne ? 7 : 3;
          // In that example the baseline must emit row 0 at exactly 4 fed rows, while a batching
          // level may wait until 6: 4 + 3 is 7, cut to the source height.
          const int32_t latest = baseline ? needed : std::min(needed + late, sourceHeight);
          EXPECT_GE(sink.fedWhenEmitted[size_t(y)], needed);
          EXPECT_LE(sink.fedWhenEmitted[size_t(y)], latest)
              << sourceHeight << "->" << height << " row " << y << " level "
              << kernelLevelName(level);
        }
      }
    }
  }
}

// With width 0 and height 5 the scaler still receives five empty rows; with height 0 it goes
// straight from begin to end. Either way the full 3x4 canvas must arrive, zeroed.
TEST(Scaler, EmptySourceDrawsNothing) {
  for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    Collector sink;
    const Image out = scaleImage({w, h, {}}, 3, 4, false, &sink);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(out.pixels, std::vector<Rgba16>(12, Rgba16{0, 0, 0, 0}));
  }
}

// Shrinking 100000 to 7 lets an inner target row draw on some 28,571 source rows, so the limit of
// three can't be met by keeping source rows until they are needed.
TEST(Scaler, HoldsOnlyAFewRowsWhateverTheRatio) {
  const std::pair<int32_t, int32_t> heights[] = {
      {100000, 7}, {7, 100000}, {3000, 240}, {240, 3000}, {997, 3}, {3, 997}, {1, 1000},
      {1000, 1},   {1081, 1080}, {1080, 1081}, {12, 12}};
  for (const auto& [source, dest] : heights) {
    const Scaler::Plan plan = Scaler::planRows(makeAxisTable(source, dest));
    EXPECT_LE(plan.rows, 3) << source << "->" << dest;
  }
}

TEST(Scaler, WorkingBytesBoundsTheBuffersWithoutOverflow) {
  // The limit is 1 MiB, whereas the whole source at four 16-bit values a pixel would take 96 MB.
  EXPECT_LT(Scaler::workingBytes(4000, 3000, 320, 240), 1 << 20);
  EXPECT_EQ(Scaler::workingBytes(0, 3000, 320, 240), 0);
  // 2^31 target columns need hundreds of bytes each: far beyond any memory, not negative.
  EXPECT_GT(Scaler::workingBytes(1, 1, INT32_MAX, 1), int64_t(INT32_MAX) * 200);
  // With each size at its maximum, a product that wrapped to a negative or small number would fall
  // below this bound.
  EXPECT_GT(Scaler::workingBytes(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), int64_t(1) << 39);
}

// ---- The strongest check: every 16-bit value equal to the plain reference. ----

TEST(Scaler, MatchesTheReferenceValueForValue) {
  const int32_t sizes[][4] = {
      {7, 5, 3, 2},      {3, 2, 7, 5},     {10, 10, 10, 3},  {10, 10, 4, 10},  {1, 1, 5, 3},
      {1, 9, 4, 2},      {9, 1, 2, 4},     {997, 3, 3, 997}, {997, 5, 3, 2},   {5, 997, 2, 3},
      {64, 48, 320, 240}, {400, 300, 32, 24}, {13, 17, 13, 17}, {1, 1, 1, 1},   {2, 1, 3000, 1},
      {1, 2, 3, 1000},   {333, 2, 320, 240}, {31, 29, 30, 31}, {1000, 7, 999, 8}, {16, 16, 5, 16},
      {4000, 3, 320, 2}, {2500, 2, 1999, 3},  // several blocks of columns while shrinking
  };
  // Raised for each image, so that cases do not share a random sequence.
  uint32_t seed = 1;
  for (const auto& s : sizes) {
    for (Fill fill : {Fill::Premultiplied, Fill::Opaque, Fill::Anything}) {
      for (bool alphaIsOne : {false, true}) {
        const Image src = randomImage(s[0], s[1], fill, seed++);
        // Computed once per image, then compared with each kernel level and both ways of feeding
        // rows, so a mismatch at one level only points to that kernel.
        const Image want = referenceScale(src, s[2], s[3], alphaIsOne);
        for (KernelLevel level : machineKernelLevels()) {
          for (bool intoOffered : {false, true}) {
            KernelLevelCap cap(level);
            const Image got = scaleImage(src, s[2], s[3], alphaIsOne, nullptr, intoOffered);
            ASSERT_EQ(got.pixels.size(), want.pixels.size());
            for (size_t i = 0; i < got.pixels.size(); ++i) {
              ASSERT_EQ(got.pixels[i], want.pixels[i])
                  << s[0] << "x" << s[1] << "->" << s[2] << "x" << s[3] << " fill "
                  << int(fill) << " alphaIsOne " << alphaIsOne << " level " << kernelLevelName(level)
                  << " into offered " << intoOffered << " pixel " << i;
            }
          }
        }
      }
    }
  }
}


// A process that runs with the denormals-are-zero flag (code built with -ffast-math can set
// it) still gets exact results: the packed passes that read 16-bit values as subnormal
// doubles give way to the converting ones.
TEST(Scaler, DenormalsAreZeroStillGivesTheReference) {
#if defined(__x86_64__)
  // The control register belongs to the thread, so a flag left set would carry over into later
  // tests. The destructor puts it back even if the test is left early.
  struct RestoreCsr {
    unsigned saved = _mm_getcsr();
    ~RestoreCsr() { _mm_setcsr(saved); }
  } restore;
  const Image src = randomImage(400, 37, Fill::Opaque, 11);
  for (bool alphaIsOne : {false, true}) {
    // Computed while the flag is still as it was found; the restore at the end of each round keeps
    // this true for the second one.
    const Image want = referenceScale(src, 32, 5, alphaIsOne);
    _mm_setcsr(restore.saved | 0x0040);  // DAZ
    for (KernelLevel level : machineKernelLevels()) {
      KernelLevelCap cap(level);
      EXPECT_EQ(scaleImage(src, 32, 5, alphaIsOne).pixels, want.pixels)
          << kernelLevelName(level) << " alphaIsOne " << alphaIsOne;
    }
    _mm_setcsr(restore.saved);
  }
#else
  GTEST_SKIP() << "the denormals-are-zero flag is an x86-64 one";
#endif
}

}  // namespace
