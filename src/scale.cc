#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The helpers and bodies marked so are inlined into each kernel below, and so compiled
// for that kernel's instruction set.
#define PIXFORGE_INLINE [[gnu::always_inline]] inline

PIXFORGE_INLINE Lanes load(const Cell& cell) {
  Lanes v;
  std::memcpy(&v, &cell, sizeof v);
  return v;
}

PIXFORGE_INLINE void store(Cell& cell, Lanes v) { std::memcpy(&cell, &v, sizeof v); }

// A source pixel's channels as doubles; every 16-bit value is exact as one. The compiler
// turns the plain conversion into one scalar conversion per channel, so SSE2 (part of every
// x86-64) does it two channels at a time where it can.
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

struct HorizontalPass {
  const Rgba16* pixels;    // the source row
  const int32_t* firsts;   // first source pixel read per destination column
  const double* weights;   // `span` weights per destination column
  const double* scaled;    // R / 65535 per destination column
  int32_t span, width;
  bool alphaIsOne;
  Cell* out;
};

// Cell x from the sum of its products: times R / 65535, alpha exactly 1 where the kind says.
// The sum comes by reference: the AVX2 kernel calls this too, and a 32-byte vector passed
// by value between code built for different instruction sets is refused by clang.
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
  for (int32_t j = 0; j < h.span; ++j) {
    for (int k = 0; k < K; ++k) sum[k] = sum[k] + widen(p[k][j]) * w[k][j];
  }
  for (int k = 0; k < K; ++k) storeCell(h, x + k, sum[k]);
}

// Every column reads `span` pixels of the row in place; the weights that pad a shorter list
// are zeros, each adding a product of +0 that changes no sum (see Scaler::begin).
constexpr int kColumns = 4;

void baselineHorizontal(const HorizontalPass& h) {
  int32_t x = 0;
  for (; x + kColumns <= h.width; x += kColumns) horizontalColumns<kColumns>(h, x);
  for (; x < h.width; ++x) horizontalColumns<1>(h, x);
}

#if defined(__x86_64__)
// horizontalColumns for AVX2 with the pixel conversion written out, as the compiler turns
// widen() into one scalar conversion per channel. The same multiplies and adds in the same
// order.
template <int K>
__attribute__((target("avx2"))) inline void horizontalColumnsAvx2(const HorizontalPass& h,
                                                                  int32_t x) {
  __m256d sum[K];
  const Rgba16* p[K];
  const double* w[K];
  for (int k = 0; k < K; ++k) {
    sum[k] = _mm256_setzero_pd();
    p[k] = h.pixels + h.firsts[x + k];
    w[k] = h.weights + int64_t(x + k) * h.span;
  }
  for (int32_t j = 0; j < h.span; ++j) {
    for (int k = 0; k < K; ++k) {
      const __m128i pixel = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[k] + j));
      const __m256d v = _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(pixel));
      sum[k] = _mm256_add_pd(sum[k], _mm256_mul_pd(v, _mm256_broadcast_sd(w[k] + j)));
    }
  }
  for (int k = 0; k < K; ++k) storeCell(h, x + k, Lanes(sum[k]));
}

__attribute__((target("avx2"))) void avx2Horizontal(const HorizontalPass& h) {
  int32_t x = 0;
  for (; x + kColumns <= h.width; x += kColumns) horizontalColumnsAvx2<kColumns>(h, x);
  for (; x < h.width; ++x) horizontalColumnsAvx2<1>(h, x);
}

// Opaque rows, four at a time. Their alpha cells do not depend on their pixels (exactly one
// for the kinds that say so, else the same value in every row of a column), so the colour
// of four rows fits three rows of pixels: plane k is row k with its alpha replaced by row
// 3's channel k. A lane still adds one channel of one row in order, with the same weights;
// a quarter fewer conversions, multiplies and adds.
//
// Row 3's red, green or blue into the alpha word of each pixel of `plane`, which holds row
// `k` already: shifting a pixel left by 48, 32 or 16 bits puts that channel in the alpha
// word, and the blend takes the alpha words from there.
__attribute__((target("avx2"))) void mergeIntoAlpha(const Rgba16* last, int k, int32_t n,
                                                    Rgba16* plane) {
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

// True if every pixel of the row has alpha 65535.
__attribute__((target("avx2"))) bool opaqueRow(const Rgba16* row, int32_t n) {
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

// One packed pixel's product added to a sum, as in horizontalColumnsAvx2.
__attribute__((target("avx2"))) inline __m256d addProduct(__m256d sum, const Rgba16* pixel,
                                                          __m256d weight) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel));
  return _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_cvtepu16_epi32(v)), weight));
}

// Column x's cells of the four rows from its three sums: times R / 65535, with the alpha
// cell that every opaque row has in this column.
__attribute__((target("avx2"))) inline void storePackedCells(const HorizontalPass& h,
                                                             const double* alphas,
                                                             Cell* const out[4], int32_t x,
                                                             __m256d s0, __m256d s1,
                                                             __m256d s2) {
  const __m256d scaled = _mm256_broadcast_sd(h.scaled + x);
  alignas(32) double c[3][4];
  _mm256_store_pd(c[0], _mm256_mul_pd(s0, scaled));
  _mm256_store_pd(c[1], _mm256_mul_pd(s1, scaled));
  _mm256_store_pd(c[2], _mm256_mul_pd(s2, scaled));
  const double alpha = alphas[x];
  for (int g = 0; g < 3; ++g) out[g][x] = {{c[g][0], c[g][1], c[g][2], alpha}};
  out[3][x] = {{c[0][3], c[1][3], c[2][3], alpha}};
}

// horizontalColumnsAvx2 over the three planes, two columns side by side (six sums); the
// cells of row k go to out[k], with alphas[x] as every alpha cell of column x.
__attribute__((target("avx2"))) void packedHorizontal(const HorizontalPass& h,
                                                      const Rgba16* const planes[3],
                                                      const double* alphas, Cell* const out[4]) {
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
      p0 = addProduct(p0, r + p + j, pw);
      p1 = addProduct(p1, g + p + j, pw);
      p2 = addProduct(p2, b + p + j, pw);
      q0 = addProduct(q0, r + q + j, qw);
      q1 = addProduct(q1, g + q + j, qw);
      q2 = addProduct(q2, b + q + j, qw);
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
      p0 = addProduct(p0, r + p + j, pw);
      p1 = addProduct(p1, g + p + j, pw);
      p2 = addProduct(p2, b + p + j, pw);
    }
    storePackedCells(h, alphas, out, x, p0, p1, p2);
  }
}
#endif

PIXFORGE_INLINE void addWeightedBody(Cell* sums, const Cell* cells, double weight, int32_t width) {
  for (int32_t x = 0; x < width; ++x) store(sums[x], load(sums[x]) + load(cells[x]) * weight);
}

// Colour held to alpha, then ((sum x R) x 65535) + 0.5 truncated toward zero and held
// within 0..65535. The limits are comparisons that a NaN fails, so an empty contributor
// list gives 0 rather than an undefined conversion.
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

struct Kernels {
  void (*horizontal)(const HorizontalPass&);
  void (*addWeighted)(Cell*, const Cell*, double, int32_t);
  void (*finish)(const Cell*, double, int32_t, Rgba16*);
};

// The same bodies compiled twice. AVX2 brings no fused multiply-add (that is a separate
// feature, and contraction is off), only wider lanes.
#define PIXFORGE_KERNELS(name, attributes)                                                   \
  attributes void name##AddWeighted(Cell* s, const Cell* c, double w, int32_t n) {           \
    addWeightedBody(s, c, w, n);                                                             \
  }                                                                                          \
  attributes void name##Finish(const Cell* s, double r, int32_t n, Rgba16* out) {            \
    finishBody(s, r, n, out);                                                                \
  }                                                                                          \
  const Kernels name##Kernels = {name##Horizontal, name##AddWeighted, name##Finish};

PIXFORGE_KERNELS(baseline, )
#if defined(__x86_64__)
PIXFORGE_KERNELS(avx2, __attribute__((target("avx2"))))
#endif

bool baselineForced = false;

bool useAvx2() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && !baselineForced;
#else
  return false;
#endif
}

const Kernels& kernels() {
#if defined(__x86_64__)
  if (useAvx2()) return avx2Kernels;
#endif
  return baselineKernels;
}

// Widest source drawn four rows at a time: the rows held for it take 24 bytes per column.
constexpr int32_t kMaxPackedWidth = 65536;

}  // namespace

AxisTable makeAxisTable(int32_t sourceLength, int32_t destLength) {
  AxisTable table;
  if (destLength <= 0) return table;
  const int64_t source = std::max<int32_t>(sourceLength, 0);
  const double scale = double(source) / double(destLength);
  double halfWidth = 1, factor = 1;
  if (scale > 1) {
    halfWidth = scale;
    factor = 1 / scale;
  }
  table.entries.resize(size_t(destLength));
  for (int32_t d = 0; d < destLength; ++d) {
    const double centre = (double(d) + 0.5) * scale - 0.5;
    // Both ends lie within -1..source+1, so the conversions are exact and defined.
    const int64_t low = std::max<int64_t>(0, int64_t(std::floor(centre - halfWidth)));
    const int64_t high = std::min<int64_t>(source, int64_t(std::ceil(centre + halfWidth)));
    AxisTable::Entry& entry = table.entries[size_t(d)];
    entry.offset = int64_t(table.weights.size());
    entry.first = int32_t(std::min(low, source));
    double sum = 0;
    for (int64_t i = low; i < high; ++i) {
      const double t = std::fabs((centre - double(i)) * factor);
      if (t >= 1) continue;
      const double w = 1 - t;
      if (w == 0) continue;
      // t falls and then rises along the candidates, so the kept ones form a single run.
      if (entry.count == 0) entry.first = int32_t(i);
      table.weights.push_back(w);
      ++entry.count;
      sum += w;
    }
    entry.reciprocal = 1 / sum;
    entry.reciprocalScaled = entry.reciprocal / 65535;
  }
  return table;
}

std::vector<WeightList> makeWeightTable(int32_t sourceLength, int32_t destLength) {
  const AxisTable table = makeAxisTable(sourceLength, destLength);
  std::vector<WeightList> lists;
  lists.reserve(table.entries.size());
  for (const AxisTable::Entry& e : table.entries) {
    const double* w = table.weights.data() + e.offset;
    lists.push_back({e.first, std::vector<double>(w, w + e.count), e.reciprocal,
                     e.reciprocalScaled});
  }
  return lists;
}

// Replays the order in which row() opens and emits canvas rows, for both ways of keeping
// what the vertical pass still needs.
Scaler::Plan Scaler::planRows(const AxisTable& vertical) {
  const auto& entries = vertical.entries;
  const int32_t height = int32_t(entries.size());
  int32_t sourceRows = 0;
  for (const auto& e : entries) sourceRows = std::max(sourceRows, e.first + e.count);
  int64_t ringRows = 1, openRows = 1;
  int32_t opened = 0, emitted = 0;
  for (int32_t y = 0; y < sourceRows; ++y) {
    while (opened < height && entries[size_t(opened)].first <= y) ++opened;
    openRows = std::max<int64_t>(openRows, opened - emitted);
    while (emitted < opened && entries[size_t(emitted)].last() <= y) {
      if (entries[size_t(emitted)].count > 0) {
        ringRows = std::max<int64_t>(ringRows, y - entries[size_t(emitted)].first + 1);
      }
      ++emitted;
    }
  }
  if (openRows + 1 < ringRows) return {true, openRows};
  return {false, ringRows};
}

int64_t Scaler::workingBytes(int64_t sourceWidth, int64_t sourceHeight, int64_t width,
                             int64_t height) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return 0;
  // A list holds at most 2h + 2 candidates. The horizontal weights are held twice (as
  // built and padded), the vertical ones may have grown to twice their size.
  auto tableBytes = [](double source, double dest) {
    const double halfWidth = std::max(source / dest, 1.0);
    return dest * (double(sizeof(AxisTable::Entry)) + 2 * (2 * halfWidth + 2) * sizeof(double));
  };
  // planRows keeps at most four rows (a source row lies within at most three shrinking
  // lists; an enlarging list spans at most two rows), plus the scratch row; six for slack.
  // Four rows at a time add four rows of cells and three source rows.
  const double packedBytes = double(std::min<int64_t>(sourceWidth, kMaxPackedWidth)) * 3 *
                            double(sizeof(Rgba16));
  const double rowBytes = double(width) * (10 * sizeof(Cell) + sizeof(Rgba16)) + packedBytes;
  const double total = tableBytes(double(sourceWidth), double(width)) +
                       tableBytes(double(sourceHeight), double(height)) + rowBytes;
  return total >= 9.2e18 ? INT64_MAX : int64_t(total);
}

void Scaler::useBaselineKernels(bool baseline) { baselineForced = baseline; }

Scaler::Scaler(int32_t width, int32_t height, RowSink& out)
    : width_(std::max<int32_t>(width, 0)), height_(std::max<int32_t>(height, 0)), out_(out) {}

void Scaler::begin(int32_t width, int32_t height, bool alphaIsOne) {
  sourceWidth_ = std::max<int32_t>(width, 0);
  sourceHeight_ = std::max<int32_t>(height, 0);
  alphaIsOne_ = alphaIsOne;
  received_ = emitted_ = opened_ = 0;
  canvasRow_.assign(size_t(width_), Rgba16{0, 0, 0, 0});
  out_.begin(width_, height_, false);
  if (sourceWidth_ == 0 || sourceHeight_ == 0) return;  // nothing to draw

  const AxisTable horizontal = makeAxisTable(sourceWidth_, width_);
  span_ = 1;
  for (const auto& e : horizontal.entries) span_ = std::max(span_, e.count);
  span_ = std::min(span_, sourceWidth_);  // a list never holds more than the row's pixels
  firsts_.resize(size_t(width_));
  scaled_.resize(size_t(width_));
  spanWeights_.assign(size_t(width_) * size_t(span_), 0.0);
  for (int32_t x = 0; x < width_; ++x) {
    const auto& e = horizontal.entries[size_t(x)];
    // Each column reads `span` pixels from `first`. Near the right end `first` moves left so
    // that the reads stay in the row, and the list's weights move right by as much: the
    // leading zero weights add +0 to a sum that is still +0.
    const int32_t first = std::min(e.first, sourceWidth_ - span_);
    firsts_[size_t(x)] = first;
    scaled_[size_t(x)] = e.reciprocalScaled;
    std::copy_n(horizontal.weights.begin() + e.offset, e.count,
                spanWeights_.begin() + int64_t(x) * span_ + (e.first - first));
  }

  vertical_ = makeAxisTable(sourceHeight_, height_);
  plan_ = planRows(vertical_);
  buffer_.resize(size_t(plan_.rows) * size_t(width_));
  scratch_.resize(size_t(width_));

  packed_ = useAvx2() && sourceWidth_ <= kMaxPackedWidth;
  held_ = 0;
  if (packed_) {
    planes_.assign(3 * size_t(sourceWidth_), Rgba16{65535, 65535, 65535, 65535});
    batchCells_.resize(4 * size_t(width_));
    // An opaque row's alpha cells, from the pass itself over an opaque row, so they are the
    // very values that pass gives every such row.
    kernels().horizontal({planes_.data(), firsts_.data(), spanWeights_.data(), scaled_.data(),
                          span_, width_, alphaIsOne_, batchCells_.data()});
    opaqueAlphas_.resize(size_t(width_));
    for (int32_t x = 0; x < width_; ++x) opaqueAlphas_[size_t(x)] = batchCells_[size_t(x)].c[3];
  }
}

void Scaler::row(const Rgba16* pixels) {
  if (sourceWidth_ == 0 || received_ + held_ >= sourceHeight_) return;
  sourceRow(pixels);
}

// Rows 0-2 of a batch of four are held in the planes; the decoder may build them there.
Rgba16* Scaler::nextRowBuffer() {
  if (!packed_ || held_ == 3) return nullptr;
  return planes_.data() + int64_t(held_) * sourceWidth_;
}

void Scaler::end() {
  if (sourceWidth_ > 0) {
    // Only a decoder that stopped short leaves rows missing; they count as transparent.
    const std::vector<Rgba16> transparent(size_t(sourceWidth_), Rgba16{0, 0, 0, 0});
    while (received_ + held_ < sourceHeight_) sourceRow(transparent.data());
    if (held_ > 0) packedRows(nullptr);
  }
  std::fill(canvasRow_.begin(), canvasRow_.end(), Rgba16{0, 0, 0, 0});
  for (; emitted_ < height_; ++emitted_) out_.row(canvasRow_.data());
  out_.end();
}

void Scaler::sourceRow(const Rgba16* pixels) {
  if (packed_) {
    if (held_ == 3) return packedRows(pixels);
    Rgba16* plane = planes_.data() + int64_t(held_++) * sourceWidth_;
    if (pixels != plane) std::copy_n(pixels, sourceWidth_, plane);
    return;
  }
  horizontalRow(pixels);
}

void Scaler::horizontalRow(const Rgba16* pixels) {
  Cell* cells = plan_.accumulate ? scratch_.data() : slot(received_);
  kernels().horizontal({pixels, firsts_.data(), spanWeights_.data(), scaled_.data(), span_,
                        width_, alphaIsOne_, cells});
  verticalRow(cells);
}

// The held rows and `last` (null when the source ends with fewer than four held) through
// the packed horizontal pass if they are opaque, else one by one, then each on through the
// vertical pass in order. Rows past the source's end are whatever the planes held, and
// their cells are dropped.
void Scaler::packedRows(const Rgba16* last) {
#if defined(__x86_64__)
  const int32_t count = held_ + (last ? 1 : 0);
  Rgba16* const planes[3] = {planes_.data(), planes_.data() + sourceWidth_,
                             planes_.data() + 2 * int64_t(sourceWidth_)};
  const Rgba16* const rows[4] = {planes[0], planes[1], planes[2], last};
  held_ = 0;
  bool opaque = true;
  for (int32_t k = 0; k < count && opaque && !alphaIsOne_; ++k) {
    opaque = opaqueRow(rows[k], sourceWidth_);
  }
  if (!opaque) {
    for (int32_t k = 0; k < count; ++k) horizontalRow(rows[k]);
    return;
  }
  if (last) {
    for (int k = 0; k < 3; ++k) mergeIntoAlpha(last, k, sourceWidth_, planes[k]);
  }
  Cell* const cells[4] = {batchCells_.data(), batchCells_.data() + width_,
                          batchCells_.data() + 2 * int64_t(width_),
                          batchCells_.data() + 3 * int64_t(width_)};
  packedHorizontal({nullptr, firsts_.data(), spanWeights_.data(), scaled_.data(), span_,
                    width_, alphaIsOne_, nullptr},
                   planes, opaqueAlphas_.data(), cells);
  for (int32_t k = 0; k < count; ++k) {
    Cell* target = plan_.accumulate ? cells[k] : slot(received_);
    if (target != cells[k]) std::copy_n(cells[k], width_, target);
    verticalRow(target);
  }
#else
  (void)last;
#endif
}

// Source row `received_`, its horizontal pass done into `cells`, through the vertical pass.
// In the ring plan `cells` is its slot.
void Scaler::verticalRow(const Cell* cells) {
  const Kernels& k = kernels();
  const int32_t y = received_++;
  const auto& entries = vertical_.entries;
  if (!plan_.accumulate) {
    while (emitted_ < height_ && entries[size_t(emitted_)].last() <= y) emitFromRing(emitted_++);
    return;
  }
  while (opened_ < height_ && entries[size_t(opened_)].first <= y) {
    std::fill_n(slot(opened_), width_, Cell{});
    ++opened_;
  }
  for (int32_t d = emitted_; d < opened_; ++d) {
    const auto& e = entries[size_t(d)];
    if (y > e.last()) continue;
    k.addWeighted(slot(d), cells, vertical_.weights[size_t(e.offset + (y - e.first))], width_);
  }
  for (; emitted_ < opened_ && entries[size_t(emitted_)].last() <= y; ++emitted_) {
    emit(slot(emitted_), entries[size_t(emitted_)].reciprocal);
  }
}

void Scaler::emitFromRing(int32_t destRow) {
  const Kernels& k = kernels();
  const AxisTable::Entry& e = vertical_.entries[size_t(destRow)];
  std::fill(scratch_.begin(), scratch_.end(), Cell{});
  for (int32_t j = 0; j < e.count; ++j) {
    k.addWeighted(scratch_.data(), slot(e.first + j), vertical_.weights[size_t(e.offset + j)],
                  width_);
  }
  emit(scratch_.data(), e.reciprocal);
}

void Scaler::emit(const Cell* sums, double reciprocal) {
  kernels().finish(sums, reciprocal, width_, canvasRow_.data());
  out_.row(canvasRow_.data());
}
