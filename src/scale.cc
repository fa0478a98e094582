#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Lane vectors only pass between functions of this file, so the calling-convention note
// about 32-byte vectors without AVX concerns no interface.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// One lane per channel (red, green, blue, alpha). Lane-wise IEEE operations keep every
// channel's own sequence of multiplies and adds, so vectorising changes no result.
typedef double Lanes __attribute__((vector_size(32)));
typedef uint16_t Lanes16 __attribute__((vector_size(8)));
typedef int32_t LanesInt __attribute__((vector_size(16)));
static_assert(sizeof(Rgba16) == sizeof(Lanes16));

inline Lanes widen(const Rgba16& p) {
  Lanes16 v;
  std::memcpy(&v, &p, sizeof v);
  return __builtin_convertvector(v, Lanes);
}

template <class CellT>
inline Lanes load(const CellT& cell) {
  Lanes v;
  std::memcpy(&v, &cell, sizeof v);
  return v;
}

template <class CellT>
inline void store(CellT& cell, Lanes v) {
  std::memcpy(&cell, &v, sizeof v);
}

// ((sum × R) × 65535) + 0.5, truncated toward zero and held within 0..65535. Written as
// comparisons that a NaN fails, so an empty contributor list gives 0 rather than an
// undefined conversion.
inline Rgba16 toChannels16(Lanes sum, double reciprocal) {
  Lanes v = ((sum * reciprocal) * 65535.0) + 0.5;
  const Lanes zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  const Lanes top = {65535, 65535, 65535, 65535};
  v = v >= one ? v : zero;
  v = v < top ? v : top;
  LanesInt i = __builtin_convertvector(v, LanesInt);
  return {uint16_t(i[0]), uint16_t(i[1]), uint16_t(i[2]), uint16_t(i[3])};
}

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
  // A list holds at most 2h + 2 candidates; the weight array may be grown to twice its size.
  auto tableBytes = [](double source, double dest) {
    const double halfWidth = std::max(source / dest, 1.0);
    return dest * (double(sizeof(AxisTable::Entry)) + 2 * (2 * halfWidth + 2) * sizeof(double));
  };
  // planRows keeps at most four rows (a source row lies within at most three shrinking
  // lists; an enlarging list spans at most two rows), plus the scratch row; six for slack.
  const double rowBytes = double(width) * (6 * sizeof(Cell) + sizeof(Rgba16));
  const double total = tableBytes(double(sourceWidth), double(width)) +
                       tableBytes(double(sourceHeight), double(height)) + rowBytes;
  return total >= 9.2e18 ? INT64_MAX : int64_t(total);
}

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

  horizontal_ = makeAxisTable(sourceWidth_, width_);
  vertical_ = makeAxisTable(sourceHeight_, height_);
  plan_ = planRows(vertical_);
  buffer_.resize(size_t(plan_.rows) * size_t(width_));
  scratch_.resize(size_t(width_));
}

void Scaler::row(const Rgba16* pixels) {
  if (sourceWidth_ == 0 || received_ >= sourceHeight_) return;
  sourceRow(pixels);
}

void Scaler::end() {
  if (sourceWidth_ > 0) {
    // Only a decoder that stopped short leaves rows missing; they count as transparent.
    const std::vector<Rgba16> transparent(size_t(sourceWidth_), Rgba16{0, 0, 0, 0});
    while (received_ < sourceHeight_) sourceRow(transparent.data());
  }
  std::fill(canvasRow_.begin(), canvasRow_.end(), Rgba16{0, 0, 0, 0});
  for (; emitted_ < height_; ++emitted_) out_.row(canvasRow_.data());
  out_.end();
}

void Scaler::sourceRow(const Rgba16* pixels) {
  const int32_t y = received_++;
  const auto& entries = vertical_.entries;
  if (!plan_.accumulate) {
    horizontalPass(pixels, slot(y));
    while (emitted_ < height_ && entries[size_t(emitted_)].last() <= y) emitFromRing(emitted_++);
    return;
  }
  horizontalPass(pixels, scratch_.data());
  while (opened_ < height_ && entries[size_t(opened_)].first <= y) {
    std::fill_n(slot(opened_), width_, Cell{});
    ++opened_;
  }
  for (int32_t d = emitted_; d < opened_; ++d) {
    const auto& e = entries[size_t(d)];
    if (y > e.last()) continue;
    addWeighted(slot(d), scratch_.data(), vertical_.weights[size_t(e.offset + (y - e.first))]);
  }
  for (; emitted_ < opened_ && entries[size_t(emitted_)].last() <= y; ++emitted_) {
    emit(slot(emitted_), entries[size_t(emitted_)].reciprocal);
  }
}

void Scaler::horizontalPass(const Rgba16* pixels, Cell* cells) const {
  const double* weights = horizontal_.weights.data();
  for (int32_t x = 0; x < width_; ++x) {
    const AxisTable::Entry& e = horizontal_.entries[size_t(x)];
    const Rgba16* p = pixels + e.first;
    const double* w = weights + e.offset;
    Lanes sum = {0, 0, 0, 0};
    for (int32_t j = 0; j < e.count; ++j) sum = sum + widen(p[j]) * w[j];
    Lanes cell = sum * e.reciprocalScaled;
    if (alphaIsOne_) cell[3] = 1.0;
    store(cells[x], cell);
  }
}

void Scaler::addWeighted(Cell* sums, const Cell* cells, double weight) const {
  for (int32_t x = 0; x < width_; ++x) store(sums[x], load(sums[x]) + load(cells[x]) * weight);
}

void Scaler::emitFromRing(int32_t destRow) {
  const AxisTable::Entry& e = vertical_.entries[size_t(destRow)];
  std::fill(scratch_.begin(), scratch_.end(), Cell{});
  for (int32_t j = 0; j < e.count; ++j) {
    addWeighted(scratch_.data(), slot(e.first + j), vertical_.weights[size_t(e.offset + j)]);
  }
  emit(scratch_.data(), e.reciprocal);
}

void Scaler::emit(const Cell* sums, double reciprocal) {
  for (int32_t x = 0; x < width_; ++x) {
    Lanes sum = load(sums[x]);
    const Lanes alpha = {sum[3], sum[3], sum[3], sum[3]};
    sum = sum > alpha ? alpha : sum;  // colour never above alpha; alpha itself unchanged
    canvasRow_[size_t(x)] = toChannels16(sum, reciprocal);
  }
  out_.row(canvasRow_.data());
}
