// Every kernel level the machine has against the plain rule of each kernel, one channel at
// a time: the same products added in the same order must give the same bits.
#include "scale_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "cpu.h"

namespace {

// The order red, green, blue, alpha matches the indices of ScaleCell::c, so one channel number
// addresses both a pixel and its cell. A 16-bit value is exact as a double.
double channel(const Rgba16& p, int ch) {
  const uint16_t values[] = {p.r, p.g, p.b, p.a};
  return double(values[ch]);
}

// A horizontal pass over random pixels and weights, with zero weights padding the front
// or the end of some lists as the scaler pads them.
struct PassCase {
  std::vector<Rgba16> pixels;
  // One entry per destination column, from 0 to sourceWidth - span, so the last pixel read stays
  // inside the row.
  std::vector<int32_t> firsts;
  // The weights lie column after column: weight j of column x is at x * span + j. There is one
  // scaled factor per column.
  std::vector<double> weights, scaled;
  int32_t span = 0, width = 0;

  // Needs 1 <= span <= sourceWidth, since both serve as moduli below. The same arguments repeat
  // the same case. An opaque case draws three samples per pixel instead of four, so changing that
  // flag alone also changes the weights that follow.
  PassCase(int32_t sourceWidth, int32_t width_, int32_t span_, uint32_t seed, bool opaque)
      : span(span_), width(width_) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(0, 65535);
    std::uniform_real_distribution<double> weight(0.0, 1.0);
    pixels.resize(size_t(sourceWidth));
    for (Rgba16& p : pixels) {
      p = {uint16_t(sample(rng)), uint16_t(sample(rng)), uint16_t(sample(rng)),
           uint16_t(opaque ? 65535 : sample(rng))};
    }
    for (int32_t x = 0; x < width; ++x) {
      // For sizes {9, 7, 3} this gives 0 to 6, and 6 + 3 - 1 = 8 is the last pixel; for {3, 1, 3}
      // the only choice is 0.
      firsts.push_back(int32_t(rng() % uint32_t(sourceWidth - span + 1)));
      scaled.push_back(weight(rng) / 65535);
      // At most span - 1 zeros, so each list keeps at least one drawn weight.
      const int32_t zeros = int32_t(rng() % uint32_t(span));
      const bool atFront = rng() % 2 == 0;
      for (int32_t j = 0; j < span; ++j) {
        const bool padding = atFront ? j < zeros : j >= span - zeros;
        weights.push_back(padding ? 0.0 : weight(rng));
      }
    }
  }

  // The pass borrows pointers into this case's vectors, so the case must outlive it and the
  // vectors must not be resized meanwhile. The row is a separate argument so that one set of
  // weights can run over other pixels.
  HorizontalPass pass(const Rgba16* row, bool alphaIsOne, ScaleCell* out) const {
    return {row, firsts.data(), weights.data(), scaled.data(), span, width, alphaIsOne, out};
  }
};

// Ignores h.out and returns its own cells, so callers may pass null there. It expects weights and
// factors as drawn, before toPackedScale.
std::vector<ScaleCell> referenceHorizontal(const HorizontalPass& h) {
  std::vector<ScaleCell> cells(size_t(h.width));
  for (int32_t x = 0; x < h.width; ++x) {
    for (int ch = 0; ch < 4; ++ch) {
      double sum = 0;
      for (int32_t j = 0; j < h.span; ++j) {
        // Floating-point addition is not associative, so j must ascend here as it does in the
        // kernels; another order could round differently and fail the exact comparison.
        sum = sum + channel(h.pixels[h.firsts[x] + j], ch) * h.weights[int64_t(x) * h.span + j];
      }
      cells[size_t(x)].c[ch] = ch == 3 && h.alphaIsOne ? 1.0 : sum * h.scaled[x];
    }
  }
  return cells;
}

// The comparison is exact, with no tolerance. A failed ASSERT returns from this helper only, so
// the calling test goes on to its next case.
void expectSameCells(const std::vector<ScaleCell>& got, const std::vector<ScaleCell>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t x = 0; x < got.size(); ++x) {
    for (int ch = 0; ch < 4; ++ch) {
      ASSERT_EQ(got[x].c[ch], want[x].c[ch]) << "column " << x << " channel " << ch;
    }
  }
}

// Source width, target width, span: whole groups of four columns, leftovers, one column.
const int32_t kPassSizes[][3] = {{9, 7, 3}, {40, 13, 5}, {300, 17, 30}, {3, 1, 3}, {2, 8, 2}};

TEST(ScaleKernels, HorizontalAddsEveryProductInOrderAtEveryLevel) {
  uint32_t seed = 1;
  for (KernelLevel level : machineKernelLevels()) {
    SCOPED_TRACE(kernelLevelName(level));
    KernelLevelCap cap(level);
    for (const auto& s : kPassSizes) {
      for (bool alphaIsOne : {false, true}) {
        // Alpha is random here, so with alphaIsOne set a cell alpha of 1 has to come from the flag
        // and not from the pixels.
        const PassCase c(s[0], s[1], s[2], seed++, false);
        std::vector<ScaleCell> got(size_t(c.width));
        scaleKernels().horizontal(c.pass(c.pixels.data(), alphaIsOne, got.data()));
        expectSameCells(got, referenceHorizontal(c.pass(c.pixels.data(), alphaIsOne, nullptr)));
      }
    }
  }
}

TEST(ScaleKernels, AddWeightedAndFinishFollowTheRuleAtEveryLevel) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> any(-0.25, 1.25);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Colour above alpha, negative and beyond one, NaN, exact halves: each limit of the rule.
  std::vector<ScaleCell> sums = {{{0.5, 0.7, 0.2, 0.6}},   {{-0.1, 0.0, 1.0, 1.0}},
                                 {{2.0, 1.5, 0.9, 1.2}},   {{nan, 0.3, nan, 0.4}},
                                 {{0.3, 0.2, 0.1, nan}},   {{7.5 / 65535, 0, 0, 1}}};
  // With the six cells above this makes 43, an odd count, so a loop taking two cells at a time
  // also has to handle a leftover one.
  for (int i = 0; i < 37; ++i) sums.push_back({{any(rng), any(rng), any(rng), any(rng)}});
  std::vector<ScaleCell> cells(sums.size());
  for (ScaleCell& c : cells) c = {{any(rng), any(rng), any(rng), any(rng)}};
  const int32_t n = int32_t(sums.size());

  for (KernelLevel level : machineKernelLevels()) {
    SCOPED_TRACE(kernelLevelName(level));
    KernelLevelCap cap(level);
    std::vector<ScaleCell> added = sums;
    scaleKernels().addWeighted(added.data(), cells.data(), 0.375, n);
    for (int32_t x = 0; x < n; ++x) {
      for (int ch = 0; ch < 4; ++ch) {
        const double want = sums[size_t(x)].c[ch] + cells[size_t(x)].c[ch] * 0.375;
        // A NaN compares unequal even to itself, so it needs its own check.
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(added[size_t(x)].c[ch]));
        } else {
          EXPECT_EQ(added[size_t(x)].c[ch], want) << x << " " << ch;
        }
      }
    }
    for (double reciprocal : {1.0, 0.5, 1 / 1.75}) {
      std::vector<Rgba16> out(static_cast<size_t>(n));
      // Reads the original sums, not the ones addWeighted produced, so the hand-picked limit cases
      // arrive unchanged.
      scaleKernels().finish(sums.data(), reciprocal, n, out.data());
      for (int32_t x = 0; x < n; ++x) {
        const double* s = sums[size_t(x)].c;
        uint16_t want[4];
        for (int ch = 0; ch < 4; ++ch) {
          // Written as a comparison so that NaN behaves as in the kernel: a NaN alpha holds no
          // colour back, and a NaN colour stays NaN. In the first cell green 0.7 is held to 0.6.
          const double held = s[ch] > s[3] ? s[3] : s[ch];
          const double v = held * reciprocal * 65535.0 + 0.5;
          // NaN fails the first test and gives 0. A sum of 1 with reciprocal 1 gives 65535.5,
          // which the second test turns into 65535; larger values must not reach the conversion,
          // which is undefined out of range.
          want[ch] = v >= 1 ? (v < 65535 ? uint16_t(v) : 65535) : 0;
        }
        EXPECT_EQ(out[size_t(x)], (Rgba16{want[0], want[1], want[2], want[3]})) << x;
      }
    }
  }
}

// The packed pass gives each of four opaque rows the cells the plain pass gives it.
TEST(ScaleKernels, PackedRowsGetTheCellsOfTheirOwnPass) {
  uint32_t seed = 100;
  int levelsWithPacking = 0;
  for (KernelLevel level : machineKernelLevels()) {
    SCOPED_TRACE(kernelLevelName(level));
    KernelLevelCap cap(level);
    const ScaleKernels& k = scaleKernels();
    if (k.packedHorizontal == nullptr) continue;
    ++levelsWithPacking;
    for (const auto& s : kPassSizes) {
      std::vector<PassCase> rows;
      // The same seed gives the four cases identical firsts, weights and factors, which one shared
      // pass requires; only the pixels are replaced below.
      for (int r = 0; r < 4; ++r) rows.emplace_back(s[0], s[1], s[2], seed, true);
      for (int r = 1; r < 4; ++r) {  // same weights, other pixels
        rows[size_t(r)].pixels = PassCase(s[0], s[1], s[2], seed + uint32_t(r) * 7, true).pixels;
      }
      ++seed;
      const PassCase& c = rows[0];
      std::vector<ScaleCell> opaque(size_t(c.width));
      const std::vector<Rgba16> white(static_cast<size_t>(s[0]), Rgba16{65535, 65535, 65535, 65535});
      // An opaque row's alpha cell depends only on the column's weights and factor, so a white row
      // yields it for all four rows. alphaIsOne is false so that the value is computed, and the
      // weights must still be unscaled here.
      k.horizontal(c.pass(white.data(), false, opaque.data()));
      std::vector<double> alphas;
      for (const ScaleCell& cell : opaque) alphas.push_back(cell.c[3]);

      std::vector<Rgba16> planes[3];
      for (int g = 0; g < 3; ++g) {
        // The copy comes first because mergeIntoAlpha writes only the alpha words. Plane 1 ends up
        // with row 1's colours and row 3's green as alpha.
        planes[g] = rows[size_t(g)].pixels;
        k.mergeIntoAlpha(rows[3].pixels.data(), g, s[0], planes[g].data());
      }
      std::vector<ScaleCell> cells[4];
      for (auto& row : cells) row.resize(size_t(c.width));
      const Rgba16* const planePointers[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
      ScaleCell* const out[4] = {cells[0].data(), cells[1].data(), cells[2].data(), cells[3].data()};
      // Scaling happens in place, so it is done on a copy; the reference below still needs the
      // plain weights of c.
      PassCase packed = c;
      if (k.packedTakesScaledWeights) toPackedScale(packed.weights, packed.scaled);
      // The row and output pointers can be null because this pass reads the planes and writes
      // through out.
      k.packedHorizontal(packed.pass(nullptr, false, nullptr), planePointers, alphas.data(), out);
      for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        // Row 3 has no plane of its own: its cells are gathered from the alpha lanes of the three
        // sums, so this also checks the merge.
        expectSameCells(cells[r], referenceHorizontal(c.pass(rows[size_t(r)].pixels.data(), false,
                                                             nullptr)));
      }
    }
  }
  if (levelsWithPacking == 0) GTEST_SKIP() << "no kernel level of this machine packs rows";
}

// The eight-row pass gives each row of a source whose alpha cells are exactly 1 the cells
// the plain pass gives it.
TEST(ScaleKernels, EightRowPassGetsTheCellsOfEachRowsOwnPass) {
  uint32_t seed = 300;
  int levelsWithEight = 0;
  for (KernelLevel level : machineKernelLevels()) {
    SCOPED_TRACE(kernelLevelName(level));
    KernelLevelCap cap(level);
    const ScaleKernels& k = scaleKernels();
    if (k.packedHorizontal8 == nullptr) continue;
    ++levelsWithEight;
    for (const auto& s : kPassSizes) {
      std::vector<PassCase> rows;
      // Each row's seed gives it other weights too, but only its pixels are used.
      for (int r = 0; r < 8; ++r) rows.emplace_back(s[0], s[1], s[2], seed + uint32_t(r) * 7, true);
      ++seed;
      PassCase packed = rows[0];  // every row with row 0's weights
      if (k.packedTakesScaledWeights) toPackedScale(packed.weights, packed.scaled);
      std::vector<Rgba16> planes[6];
      for (int g = 0; g < 2; ++g) {
        for (int c = 0; c < 3; ++c) {
          // For g = 1 and c = 1, plane 4 holds row 5 with row 7's green in its alpha words.
          planes[3 * g + c] = rows[size_t(4 * g + c)].pixels;
          k.mergeIntoAlpha(rows[size_t(4 * g + 3)].pixels.data(), c, s[0],
                           planes[3 * g + c].data());
        }
      }
      const Rgba16* planePointers[6];
      for (int p = 0; p < 6; ++p) planePointers[p] = planes[p].data();
      std::vector<ScaleCell> cells[8];
      ScaleCell* out[8];
      for (int r = 0; r < 8; ++r) {
        cells[r].resize(size_t(s[1]));
        out[r] = cells[r].data();
      }
      // There is no alphas argument: this pass writes 1 into each alpha cell, so the reference has
      // to run with alphaIsOne true.
      k.packedHorizontal8(packed.pass(nullptr, true, nullptr), planePointers, out);
      for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        expectSameCells(cells[r], referenceHorizontal(rows[0].pass(rows[size_t(r)].pixels.data(),
                                                                    true, nullptr)));
      }
    }
  }
  if (levelsWithEight == 0) GTEST_SKIP() << "no kernel level of this machine takes eight rows";
}

TEST(ScaleKernels, OpaqueRowFindsAnyPixelBelowFullAlpha) {
  for (KernelLevel level : machineKernelLevels()) {
    SCOPED_TRACE(kernelLevelName(level));
    KernelLevelCap cap(level);
    const ScaleKernels& k = scaleKernels();
    if (k.opaqueRow == nullptr) continue;
    // Lengths 1 to 3 stay below one block of four pixels, 4, 8 and 12 are whole blocks, and the
    // others mix blocks with a tail.
    for (int32_t n = 1; n <= 13; ++n) {
      // Zero colours show that only alpha decides the answer.
      std::vector<Rgba16> row(size_t(n), Rgba16{0, 0, 0, 65535});
      EXPECT_TRUE(k.opaqueRow(row.data(), n)) << n;
      for (int32_t at = 0; at < n; ++at) {
        // 65534 differs from full alpha in the lowest bit alone, the smallest change the test of
        // the combined words has to notice.
        row[size_t(at)].a = 65534;
        EXPECT_FALSE(k.opaqueRow(row.data(), n)) << n << " at " << at;
        // Restores full alpha so that just one pixel is below it at each step; the white colour
        // must not hide the next one.
        row[size_t(at)] = {65535, 65535, 65535, 65535};
      }
    }
  }
}

}  // namespace
