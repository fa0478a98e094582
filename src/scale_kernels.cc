#include "scale_kernels.h"

#include <algorithm>
#include <cstring>

#include "cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// Lane vectors only pass between functions of this file, so the calling-convention note
// about 32-byte vectors without AVX concerns no interface.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using Cell = ScaleCell;

// One lane per channel (red, green, blue, alpha). Lane-wise IEEE operations keep every
// channel's own sequence of multiplies and adds, so vectorising changes no result.
typedef double Lanes __attribute__((vector_size(32)));
typedef uint16_t Lanes16 __attribute__((vector_size(8)));
typedef int32_t LanesInt __attribute__((vector_size(16)));
static_assert(sizeof(Rgba16) == sizeof(Lanes16) && sizeof(Cell) == sizeof(Lanes));

// The bodies marked so are inlined into a function per level, which compiles them for that
// level's instruction set (the horizontal pass has an AVX2 form of its own; see
// addProduct). Arguments of vector type go by reference: clang refuses a 32-byte vector
// passed by value between code built for different sets.
#define PIXFORGE_INLINE [[gnu::always_inline]] inline

PIXFORGE_INLINE Lanes load(const Cell& cell) {
  Lanes v;
  std::memcpy(&v, &cell, sizeof v);
  return v;
}

PIXFORGE_INLINE void store(Cell& cell, const Lanes& v) { std::memcpy(&cell, &v, sizeof v); }

// A source pixel's channels as doubles; every 16-bit value is exact as one. The compiler
// turns the plain conversion into one scalar conversion per channel, so SSE2 (part of every
// x86-64) does it two channels at a time.
PIXFORGE_INLINE Lanes widen(const Rgba16& pixel) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&pixel));
  const __m128i channels = _mm_unpacklo_epi16(v, _mm_setzero_si128());
  const __m128d halves[2] = {_mm_cvtepi32_pd(channels),
                             _mm_cvtepi32_pd(_mm_shuffle_epi32(channels, 0xee))};
  Lanes lanes;
  std::memcpy(&lanes, halves, sizeof lanes);
  return lanes;
#else
  Lanes16 v;
  std::memcpy(&v, &pixel, sizeof v);
  return __builtin_convertvector(v, Lanes);
#endif
}

// Cell x from the sum of its products: times R / 65535, alpha exactly 1 where the kind says.
PIXFORGE_INLINE void storeCell(const HorizontalPass& h, int32_t x, const Lanes& sum) {
  Lanes cell = sum * h.scaled[x];
  if (h.alphaIsOne) cell[3] = 1.0;
  store(h.out[x], cell);
}

// K destination columns side by side: K independent sums keep the adder busy where one
// sum would wait for its previous add. Each sum still adds its contributors in order.
template <int K>
PIXFORGE_INLINE void horizontalColumns(const HorizontalPass& h, int32_t x) {
  Lanes sum[K];
  const Rgba16* p[K];
  const double* w[K];
  for (int k = 0; k < K; ++k) {
    sum[k] = Lanes{0, 0, 0, 0};
    p[k] = h.pixels + h.firsts[x + k];
    w[k] = h.weights + int64_t(x + k) * h.span;
  }
  const int32_t span = h.span;
  for (int32_t j = 0; j < span; ++j) {
    for (int k = 0; k < K; ++k) sum[k] = sum[k] + widen(p[k][j]) * w[k][j];
  }
  for (int k = 0; k < K; ++k) storeCell(h, x + k, sum[k]);
}

// Every column reads `span` pixels of the row in place; the weights that pad a shorter list
// are zeros, each adding a product of +0 that changes no sum.
constexpr int kColumns = 4;

PIXFORGE_INLINE void horizontalBody(const HorizontalPass& h) {
  int32_t x = 0;
  for (; x + kColumns <= h.width; x += kColumns) horizontalColumns<kColumns>(h, x);
  for (; x < h.width; ++x) horizontalColumns<1>(h, x);
}

PIXFORGE_INLINE void addWeightedBody(Cell* sums, const Cell* cells, double weight, int32_t width) {
  for (int32_t x = 0; x < width; ++x) store(sums[x], load(sums[x]) + load(cells[x]) * weight);
}

// The limits are comparisons that a NaN fails, so an empty contributor list gives 0 rather
// than an undefined conversion.
PIXFORGE_INLINE void finishBody(const Cell* sums, double reciprocal, int32_t width, Rgba16* out) {
  const Lanes zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  const Lanes top = {65535, 65535, 65535, 65535};
  for (int32_t x = 0; x < width; ++x) {
    Lanes sum = load(sums[x]);
    const Lanes alpha = {sum[3], sum[3], sum[3], sum[3]};
    sum = sum > alpha ? alpha : sum;
    Lanes v = ((sum * reciprocal) * 65535.0) + 0.5;
    v = v >= one ? v : zero;
    v = v < top ? v : top;
    const LanesInt i = __builtin_convertvector(v, LanesInt);
    out[x] = {uint16_t(i[0]), uint16_t(i[1]), uint16_t(i[2]), uint16_t(i[3])};
  }
}

void baselineHorizontal(const HorizontalPass& h) { horizontalBody(h); }
void baselineAddWeighted(Cell* s, const Cell* c, double w, int32_t n) { addWeightedBody(s, c, w, n); }
void baselineFinish(const Cell* s, double r, int32_t n, Rgba16* o) { finishBody(s, r, n, o); }

const ScaleKernels kBaseline = {baselineHorizontal, baselineAddWeighted, baselineFinish,
                                nullptr, nullptr, nullptr};

#if defined(__x86_64__)
#define PIXFORGE_AVX2 [[gnu::target("avx2")]]

// AVX2 brings no fused multiply-add (that is a separate feature, and contraction is off),
// only wider lanes.
PIXFORGE_AVX2 void avx2AddWeighted(Cell* s, const Cell* c, double w, int32_t n) {
  addWeightedBody(s, c, w, n);
}
PIXFORGE_AVX2 void avx2Finish(const Cell* s, double r, int32_t n, Rgba16* o) {
  finishBody(s, r, n, o);
}

// Opaque rows, four at a time. Their alpha cells do not depend on their pixels (exactly one
// for the kinds that say so, else the same value in every row of a column), so the colour
// of four rows fits three rows of pixels: plane k is row k with its alpha replaced by row
// 3's channel k. A lane still adds one channel of one row in order, with the same weights;
// a quarter fewer conversions, multiplies and adds.
//
// Shifting a pixel left by 48, 32 or 16 bits puts its red, green or blue in the alpha word,
// and the blend takes the alpha words from there.
PIXFORGE_AVX2 void avx2MergeIntoAlpha(const Rgba16* last, int k, int32_t n, Rgba16* plane) {
  const __m128i shift = _mm_cvtsi32_si128(48 - 16 * k);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i* out = reinterpret_cast<__m256i*>(plane + i);
    const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last + i));
    const __m256i moved = _mm256_sll_epi64(row, shift);
    _mm256_storeu_si256(out, _mm256_blend_epi16(_mm256_loadu_si256(out), moved, 0x88));
  }
  for (; i < n; ++i) plane[i].a = k == 0 ? last[i].r : k == 1 ? last[i].g : last[i].b;
}

PIXFORGE_AVX2 bool avx2OpaqueRow(const Rgba16* row, int32_t n) {
  __m256i all = _mm256_set1_epi16(-1);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    all = _mm256_and_si256(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i)));
  }
  alignas(32) Rgba16 folded[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(folded), all);
  bool opaque = true;
  for (const Rgba16& p : folded) opaque = opaque && p.a == 65535;
  for (; i < n; ++i) opaque = opaque && row[i].a == 65535;
  return opaque;
}

// One pixel's product added to a sum, converting with the 256-bit instructions. The
// horizontal passes are written again for AVX2 around it, with the same multiplies and adds
// in the same order: a body shared with the baseline cannot call AVX2 intrinsics (GCC and
// clang refuse to inline target code into a function built without that target), and
// widen() in generic vectors becomes two 128-bit conversions with GCC 12, which made the
// pass take 24 ms instead of 14 for a 4000x3000 source (BM_Scale).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d addProduct(__m256d sum,
                                                                      const Rgba16* pixel,
                                                                      __m256d weight) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel));
  return _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_cvtepu16_epi32(v)), weight));
}

template <int K>
PIXFORGE_AVX2 inline void avx2Columns(const HorizontalPass& h, int32_t x) {
  __m256d sum[K];
  const Rgba16* p[K];
  const double* w[K];
  for (int k = 0; k < K; ++k) {
    sum[k] = _mm256_setzero_pd();
    p[k] = h.pixels + h.firsts[x + k];
    w[k] = h.weights + int64_t(x + k) * h.span;
  }
  const int32_t span = h.span;
  for (int32_t j = 0; j < span; ++j) {
    for (int k = 0; k < K; ++k) {
      sum[k] = addProduct(sum[k], p[k] + j, _mm256_broadcast_sd(w[k] + j));
    }
  }
  for (int k = 0; k < K; ++k) storeCell(h, x + k, Lanes(sum[k]));
}

PIXFORGE_AVX2 void avx2Horizontal(const HorizontalPass& h) {
  int32_t x = 0;
  for (; x + kColumns <= h.width; x += kColumns) avx2Columns<kColumns>(h, x);
  for (; x < h.width; ++x) avx2Columns<1>(h, x);
}

// Column x's cells of the four rows from its three sums: times R / 65535, with the alpha
// cell that every opaque row has in this column.
PIXFORGE_AVX2 inline void storePackedCells(const HorizontalPass& h, const double* alphas,
                                           Cell* const out[4], int32_t x, __m256d s0,
                                           __m256d s1, __m256d s2) {
  const __m256d scaled = _mm256_broadcast_sd(h.scaled + x);
  alignas(32) double c[3][4];
  _mm256_store_pd(c[0], _mm256_mul_pd(s0, scaled));
  _mm256_store_pd(c[1], _mm256_mul_pd(s1, scaled));
  _mm256_store_pd(c[2], _mm256_mul_pd(s2, scaled));
  const double alpha = alphas[x];
  for (int g = 0; g < 3; ++g) out[g][x] = {{c[g][0], c[g][1], c[g][2], alpha}};
  out[3][x] = {{c[0][3], c[1][3], c[2][3], alpha}};
}

// The packed pass without a conversion. A pixel's four 16-bit channels, zero-extended to 64
// bits, are the bit patterns of the subnormal doubles v x 2^-1074, which are exact, so the
// multiply by the weight does the conversion: (v x 2^-1074) x (w x 2^1023) is the real
// product v x w times 2^-51, and its rounding is that of v x w scaled by the same power of
// two, since every product and sum (0, or at least 2^-53 x 2^-51) stays in the normal range.
// The sums are the usual ones times 2^-51 bit for bit, and R / 65535 times 2^51 makes every
// cell the usual one. The conversion, one of four operations per product, set the pace on
// the AMD EPYC of docs/performance.md: a stand-alone copy of the pass over a 4000x3000
// source's 750 batches to 320 columns took 6.7-6.9 ms against 10.2-10.6 ms with vcvtdq2pd.
//
// Only the multiply reads a subnormal operand; with the MXCSR's denormals-are-zero flag set
// it would read zeros, so scaleKernels() keeps the conversion then.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d addSubnormalProduct(
    __m256d sum, const Rgba16* pixel, __m256d weight) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel));
  const __m256d subnormal = _mm256_castsi256_pd(_mm256_cvtepu16_epi64(v));
  return _mm256_add_pd(sum, _mm256_mul_pd(subnormal, weight));
}

// avx2Columns over the three planes, two columns side by side (six sums fill the
// registers); the cells of row k go to out[k], with alphas[x] as every alpha cell of
// column x. Subnormal: the products of addSubnormalProduct, over the scaled weights.
template <bool Subnormal>
PIXFORGE_AVX2 void packedHorizontal4(const HorizontalPass& h, const Rgba16* const planes[3],
                                     const double* alphas, Cell* const out[4]) {
  const auto add = [](__m256d sum, const Rgba16* pixel, __m256d weight)
      __attribute__((target("avx2"), always_inline)) {
    return Subnormal ? addSubnormalProduct(sum, pixel, weight) : addProduct(sum, pixel, weight);
  };
  const int32_t span = h.span;
  const Rgba16 *r = planes[0], *g = planes[1], *b = planes[2];
  int32_t x = 0;
  for (; x + 2 <= h.width; x += 2) {
    const int32_t p = h.firsts[x], q = h.firsts[x + 1];
    const double* v = h.weights + int64_t(x) * span;
    const double* w = v + span;
    __m256d p0 = _mm256_setzero_pd(), p1 = p0, p2 = p0, q0 = p0, q1 = p0, q2 = p0;
    for (int32_t j = 0; j < span; ++j) {
      const __m256d pw = _mm256_broadcast_sd(v + j), qw = _mm256_broadcast_sd(w + j);
      p0 = add(p0, r + p + j, pw);
      p1 = add(p1, g + p + j, pw);
      p2 = add(p2, b + p + j, pw);
      q0 = add(q0, r + q + j, qw);
      q1 = add(q1, g + q + j, qw);
      q2 = add(q2, b + q + j, qw);
    }
    storePackedCells(h, alphas, out, x, p0, p1, p2);
    storePackedCells(h, alphas, out, x + 1, q0, q1, q2);
  }
  for (; x < h.width; ++x) {
    const int32_t p = h.firsts[x];
    const double* v = h.weights + int64_t(x) * span;
    __m256d p0 = _mm256_setzero_pd(), p1 = p0, p2 = p0;
    for (int32_t j = 0; j < span; ++j) {
      const __m256d pw = _mm256_broadcast_sd(v + j);
      p0 = add(p0, r + p + j, pw);
      p1 = add(p1, g + p + j, pw);
      p2 = add(p2, b + p + j, pw);
    }
    storePackedCells(h, alphas, out, x, p0, p1, p2);
  }
}

PIXFORGE_AVX2 void avx2PackedHorizontal(const HorizontalPass& h, const Rgba16* const planes[3],
                                        const double* alphas, Cell* const out[4]) {
  packedHorizontal4<false>(h, planes, alphas, out);
}

PIXFORGE_AVX2 void subnormalPackedHorizontal(const HorizontalPass& h,
                                             const Rgba16* const planes[3],
                                             const double* alphas, Cell* const out[4]) {
  packedHorizontal4<true>(h, planes, alphas, out);
}

const ScaleKernels kAvx2 = {avx2Horizontal,       avx2AddWeighted,    avx2Finish,
                            avx2PackedHorizontal, avx2MergeIntoAlpha, avx2OpaqueRow};

#define PIXFORGE_AVX512 [[gnu::target("avx512f,avx512bw,avx512vl,avx512dq")]]

// GCC 12's own AVX-512 headers leave the pass-through operand of several intrinsics
// (_mm512_cvtepu16_epi64, _mm512_castpd512_pd256, ...) undefined on purpose, and its
// maybe-uninitialized warning then fires inside them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Pixel i of two planes side by side, eight channels, as subnormal doubles.
[[gnu::target("avx512f,avx512bw,avx512vl,avx512dq"), gnu::always_inline]] inline __m512d
subnormalPair(const Rgba16* a, const Rgba16* b) {
  const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
  const __m128i both = _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(b)));
  return _mm512_castsi512_pd(_mm512_cvtepu16_epi64(both));
}

// Column x's cells of the eight rows from its three sums, times R / 65535. Lanes 0-3 are
// the first group of four rows, 4-7 the second: sum k holds row k's red, green and blue
// and the group's fourth row's channel k, so rows k and 4 + k are its halves with alpha 1,
// and the fourth rows are gathered from lane 3 (7) of the three.
PIXFORGE_AVX512 inline void storePacked8(Cell* const out[8], int32_t x, __m512d red,
                                         __m512d green, __m512d blue, double scaled) {
  const __m512d r = _mm512_mul_pd(red, _mm512_set1_pd(scaled));
  const __m512d g = _mm512_mul_pd(green, _mm512_set1_pd(scaled));
  const __m512d b = _mm512_mul_pd(blue, _mm512_set1_pd(scaled));
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d sums[3] = {r, g, b};
  for (int k = 0; k < 3; ++k) {
    const __m512d cells = _mm512_mask_blend_pd(0x88, sums[k], one);
    _mm256_storeu_pd(out[k][x].c, _mm512_castpd512_pd256(cells));
    _mm256_storeu_pd(out[4 + k][x].c, _mm512_extractf64x4_pd(cells, 1));
  }
  // [r3 g3 . . | r7 g7 . .], then b3 and b7 and the ones from blue with ones in lanes 0, 4.
  const __m512d redGreen = _mm512_permutex2var_pd(r, _mm512_set_epi64(0, 0, 15, 7, 0, 0, 11, 3), g);
  const __m512d fourth = _mm512_permutex2var_pd(
      redGreen, _mm512_set_epi64(12, 15, 5, 4, 8, 11, 1, 0), _mm512_mask_blend_pd(0x11, b, one));
  _mm256_storeu_pd(out[3][x].c, _mm512_castpd512_pd256(fourth));
  _mm256_storeu_pd(out[7][x].c, _mm512_extractf64x4_pd(fourth, 1));
}

// subnormalPackedHorizontal on eight rows: a 512-bit lane vector holds channel k of both
// groups, so every weight serves eight rows. The sums of a block of columns wait in a small
// buffer and become cells after the block: storing them into the eight rows straight from
// the loop kept too many pointers live, and the compiler moved some of them through vector
// registers inside it (a stand-alone copy of the pass: 6.7 ms against 8.1-8.7 ms; four rows
// 6.7-6.9 ms, the pass of a whole 4000x3000 miss with the conversion 11.6 ms).
PIXFORGE_AVX512 void avx512PackedHorizontal8(const HorizontalPass& h,
                                             const Rgba16* const planes[6], Cell* const out[8]) {
  constexpr int32_t kBlock = 64;
  alignas(64) double sums[kBlock + 1][3][8];
  const int32_t span = h.span;
  const Rgba16 *r = planes[0], *g = planes[1], *b = planes[2];
  const Rgba16 *r2 = planes[3], *g2 = planes[4], *b2 = planes[5];
  for (int32_t x0 = 0; x0 < h.width; x0 += kBlock) {
    const int32_t x1 = std::min(h.width, x0 + kBlock);
    // Two columns side by side; an odd last column is paired with itself, its second sums
    // landing in the buffer's spare entry.
    for (int32_t x = x0; x < x1; x += 2) {
      const int32_t y = x + 1 < x1 ? x + 1 : x;
      const int32_t p = h.firsts[x], q = h.firsts[y];
      const double* v = h.weights + int64_t(x) * span;
      const double* w = h.weights + int64_t(y) * span;
      __m512d p0 = _mm512_setzero_pd(), p1 = p0, p2 = p0, q0 = p0, q1 = p0, q2 = p0;
      for (int32_t j = 0; j < span; ++j) {
        const __m512d pw = _mm512_set1_pd(v[j]), qw = _mm512_set1_pd(w[j]);
        const int32_t i = p + j, k = q + j;
        p0 = _mm512_add_pd(p0, _mm512_mul_pd(subnormalPair(r + i, r2 + i), pw));
        p1 = _mm512_add_pd(p1, _mm512_mul_pd(subnormalPair(g + i, g2 + i), pw));
        p2 = _mm512_add_pd(p2, _mm512_mul_pd(subnormalPair(b + i, b2 + i), pw));
        q0 = _mm512_add_pd(q0, _mm512_mul_pd(subnormalPair(r + k, r2 + k), qw));
        q1 = _mm512_add_pd(q1, _mm512_mul_pd(subnormalPair(g + k, g2 + k), qw));
        q2 = _mm512_add_pd(q2, _mm512_mul_pd(subnormalPair(b + k, b2 + k), qw));
      }
      double(*s)[8] = sums[x - x0];
      _mm512_store_pd(s[0], p0);
      _mm512_store_pd(s[1], p1);
      _mm512_store_pd(s[2], p2);
      _mm512_store_pd(s[3], q0);
      _mm512_store_pd(s[4], q1);
      _mm512_store_pd(s[5], q2);
    }
    for (int32_t x = x0; x < x1; ++x) {
      const double(*s)[8] = sums[x - x0];
      storePacked8(out, x, _mm512_load_pd(s[0]), _mm512_load_pd(s[1]), _mm512_load_pd(s[2]),
                   h.scaled[x]);
    }
  }
}

// addWeightedBody two cells per 512-bit vector.
PIXFORGE_AVX512 void avx512AddWeighted(Cell* sums, const Cell* cells, double weight,
                                       int32_t width) {
  const __m512d w = _mm512_set1_pd(weight);
  int32_t x = 0;
  for (; x + 2 <= width; x += 2) {
    double* s = sums[x].c;
    const __m512d product = _mm512_mul_pd(_mm512_loadu_pd(cells[x].c), w);
    _mm512_storeu_pd(s, _mm512_add_pd(_mm512_loadu_pd(s), product));
  }
  if (x < width) avx2AddWeighted(sums + x, cells + x, weight, width - x);
}

const ScaleKernels kAvx512 = {avx2Horizontal,     avx512AddWeighted,
                              avx2Finish,         subnormalPackedHorizontal,
                              avx2MergeIntoAlpha, avx2OpaqueRow,
                              true,               avx512PackedHorizontal8};

bool denormalsAreZero() { return (_mm_getcsr() & 0x0040) != 0; }
#endif

}  // namespace

void toPackedScale(std::vector<double>& weights, std::vector<double>& scaled) {
  // Multiplying by a power of two is exact while the result stays normal.
  for (double& w : weights) w *= 0x1p1023;
  for (double& s : scaled) s *= 0x1p51;
}

const ScaleKernels& scaleKernels() {
#if defined(__x86_64__)
  if (kernelLevel() >= KernelLevel::Avx512 && !denormalsAreZero()) return kAvx512;
  if (kernelLevel() >= KernelLevel::Avx2) return kAvx2;
#endif
  return kBaseline;
}
