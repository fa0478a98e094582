#include "scale.h"

#include <algorithm>
#include <cmath>

#include "scale_kernels.h"

namespace {

using Cell = ScaleCell;

// Widest source drawn four or eight rows at a time: the rows held for it take 24 bytes per
// column and group of four.
constexpr int32_t kMaxPackedWidth = 65536;

// floor and ceil of a value well within the int64 range, by truncation: exact, and kept
// here so that the program needs nothing of libm, whose loading alone (its relocations
// and resolvers) cost every run 0.56 MiB of resident memory.
int64_t floorToInt(double v) {
  const auto i = int64_t(v);
  return double(i) > v ? i - 1 : i;
}

int64_t ceilToInt(double v) {
  const auto i = int64_t(v);
  return double(i) < v ? i + 1 : i;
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
    // Enlarging, both ends lie within -1.5..source+0.5; shrinking, the first entry reaches
    // back and the last one beyond the source by up to half the scale (1000 to 1 gives
    // -500.5 and 1499.5). Either way they lie within -source/2-1.5..3*source/2+0.5, far
    // inside the int64 range, so the truncations are exact and defined.
    const int64_t low = std::max<int64_t>(0, floorToInt(centre - halfWidth));
    const int64_t high = std::min<int64_t>(source, ceilToInt(centre + halfWidth));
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
  // A list holds at most 2h + 2 candidates. The horizontal weights are held three times (as
  // built, padded, and scaled for the packed pass), the vertical ones may have grown to
  // twice their size.
  auto tableBytes = [](double source, double dest, double copies) {
    const double halfWidth = std::max(source / dest, 1.0);
    return dest * (double(sizeof(AxisTable::Entry)) +
                   copies * (2 * halfWidth + 2) * sizeof(double) + sizeof(double));
  };
  // planRows keeps at most four rows (a source row lies within at most three shrinking
  // lists; an enlarging list spans at most two rows), plus the scratch row; six for slack.
  // Eight rows at a time add eight rows of cells and six source rows.
  const double packedBytes = double(std::min<int64_t>(sourceWidth, kMaxPackedWidth)) * 6 *
                            double(sizeof(Rgba16));
  const double rowBytes = double(width) * (14 * sizeof(Cell) + sizeof(Rgba16)) + packedBytes;
  const double total = tableBytes(double(sourceWidth), double(width), 3) +
                       tableBytes(double(sourceHeight), double(height), 2) + rowBytes;
  return total >= 9.2e18 ? INT64_MAX : int64_t(total);
}

// What one image needs between begin() and end(): the padded horizontal weights, the
// vertical table and its rows, and at the AVX2 level the batch of four rows being held.
class Scaler::Passes {
 public:
  Passes(int32_t width, int32_t height, RowSink& out)
      : width_(std::max<int32_t>(width, 0)), height_(std::max<int32_t>(height, 0)), out_(out) {}
  void begin(int32_t width, int32_t height, bool alphaIsOne);
  void row(const Rgba16* pixels);
  Rgba16* nextRowBuffer();
  ChannelSlots nextRowSlots();
  void rowInSlots();
  void end();

 private:
  void sourceRow(const Rgba16* pixels);
  void horizontalRow(const Rgba16* pixels);
  void packedRows(const Rgba16* last, bool lastInSlots = false);
  void verticalRow(const Cell* cells);
  void emit(const Cell* sums, double reciprocal);
  void emitFromRing(int32_t destRow);
  Cell* slot(int64_t index) { return buffer_.data() + (index % plan_.rows) * int64_t(width_); }
  // The plane of held row `row` (not the fourth of its group), or group g's plane k.
  Rgba16* plane(int32_t row) { return plane(row / 4, row % 4); }
  Rgba16* plane(int32_t g, int32_t k) {
    return planes_.data() + int64_t(3 * g + k) * sourceWidth_;
  }
  HorizontalPass horizontalPass(const Rgba16* pixels, Cell* out) const {
    return {pixels, firsts_.data(), spanWeights_.data(), scaled_.data(), span_, width_,
            alphaIsOne_, out};
  }

  int32_t width_, height_;
  RowSink& out_;
  const ScaleKernels* kernels_ = nullptr;  // the level's, taken once per image
  int32_t sourceWidth_ = 0, sourceHeight_ = 0;
  bool alphaIsOne_ = false;

  // The horizontal lists padded with zero weights to one length, `span`: adding v x 0 = +0
  // to a sum of non-negative products leaves it unchanged, and equal lengths let
  // neighbouring destination samples run side by side. The padding is at the end, or at
  // the start for lists near the row's right end, so that no column reads past the row.
  int32_t span_ = 0;
  std::vector<int32_t> firsts_;       // first source index read per destination column
  std::vector<double> spanWeights_;   // width x span
  std::vector<double> scaled_;        // R / 65535 per destination column
  // The same two scaled by powers of two, for packed passes that take them so. A source
  // whose alpha cells are exactly 1 never takes the plain pass once begin() is done, so its
  // tables are scaled in place and these stay empty.
  std::vector<double> packedWeights_, packedScaled_;
  const double* packedWeightsData_ = nullptr;
  const double* packedScaledData_ = nullptr;
  AxisTable vertical_;
  Plan plan_;

  int32_t received_ = 0;  // source rows seen so far
  int32_t emitted_ = 0;   // canvas rows handed on so far
  int32_t opened_ = 0;    // canvas rows whose running sums have started (accumulate plan)
  std::vector<Cell> buffer_;   // plan_.rows rows of width_ cells
  std::vector<Cell> scratch_;  // one row of width_ cells

  // Where the level has a packed pass, source rows are taken four at a time (eight where
  // alpha cells are exactly 1 and the level has the wider pass), and opaque ones go through
  // the horizontal pass together; canvas rows then follow at most batch_ - 1 source rows
  // late. Rows 4g..4g+2 of a batch are held in planes 3g..3g+2, row 4g+3 in their alpha
  // words.
  bool packed_ = false;
  int32_t batch_ = 4;
  int32_t held_ = 0;                 // rows waiting in planes_
  std::vector<Rgba16> planes_;       // batch_ / 4 x 3 rows of sourceWidth_
  std::vector<Cell> batchCells_;     // batch_ rows of width_ cells
  std::vector<double> opaqueAlphas_;  // the alpha cell of an opaque row, per column
  std::vector<Rgba16> canvasRow_;
};

Scaler::Scaler(int32_t width, int32_t height, RowSink& out)
    : passes_(std::make_unique<Passes>(width, height, out)) {}
Scaler::~Scaler() = default;
void Scaler::begin(int32_t width, int32_t height, bool alphaIsOne) {
  passes_->begin(width, height, alphaIsOne);
}
void Scaler::row(const Rgba16* pixels) { passes_->row(pixels); }
Rgba16* Scaler::nextRowBuffer() { return passes_->nextRowBuffer(); }
ChannelSlots Scaler::nextRowSlots() { return passes_->nextRowSlots(); }
void Scaler::rowInSlots() { passes_->rowInSlots(); }
void Scaler::end() { passes_->end(); }

void Scaler::Passes::begin(int32_t width, int32_t height, bool alphaIsOne) {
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

  kernels_ = &scaleKernels();
  packed_ = kernels_->packedHorizontal != nullptr && sourceWidth_ <= kMaxPackedWidth;
  held_ = 0;
  batch_ = packed_ && alphaIsOne_ && kernels_->packedHorizontal8 != nullptr ? 8 : 4;
  if (packed_) {
    planes_.assign(size_t(batch_ / 4) * 3 * size_t(sourceWidth_),
                   Rgba16{65535, 65535, 65535, 65535});
    batchCells_.resize(size_t(batch_) * size_t(width_));
    // An opaque row's alpha cells, from the pass itself over an opaque row, so they are the
    // very values that pass gives every such row.
    kernels_->horizontal(horizontalPass(planes_.data(), batchCells_.data()));
    opaqueAlphas_.resize(size_t(width_));
    for (int32_t x = 0; x < width_; ++x) opaqueAlphas_[size_t(x)] = batchCells_[size_t(x)].c[3];
    if (kernels_->packedTakesScaledWeights) {
      if (alphaIsOne_) {
        toPackedScale(spanWeights_, scaled_);
        packedWeightsData_ = spanWeights_.data();
        packedScaledData_ = scaled_.data();
      } else {
        packedWeights_ = spanWeights_;
        packedScaled_ = scaled_;
        toPackedScale(packedWeights_, packedScaled_);
        packedWeightsData_ = packedWeights_.data();
        packedScaledData_ = packedScaled_.data();
      }
    }
  }
}

void Scaler::Passes::row(const Rgba16* pixels) {
  if (sourceWidth_ == 0 || received_ + held_ >= sourceHeight_) return;
  sourceRow(pixels);
}

// Rows 0-2 of each group of four are held in the planes; the decoder may build them there.
Rgba16* Scaler::Passes::nextRowBuffer() {
  if (!packed_ || held_ % 4 == 3) return nullptr;
  return plane(held_);
}

// Row 3 of a group belongs in its planes' alpha words. Where alpha plays no part, the
// decoder may put its colour there itself, sparing the row's pixels and their merge.
ChannelSlots Scaler::Passes::nextRowSlots() {
  if (!packed_ || held_ % 4 != 3 || !alphaIsOne_ || received_ + held_ >= sourceHeight_) {
    return {};
  }
  const int32_t g = held_ / 4;
  return {&plane(g, 0)->a, &plane(g, 1)->a, &plane(g, 2)->a};
}

void Scaler::Passes::rowInSlots() {
  if (held_ % 4 != 3 || !alphaIsOne_) return;
  if (held_ + 1 < batch_) {
    ++held_;
  } else {
    packedRows(nullptr, true);
  }
}

void Scaler::Passes::end() {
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

void Scaler::Passes::sourceRow(const Rgba16* pixels) {
  if (packed_) {
    if (held_ + 1 == batch_) return packedRows(pixels);
    if (held_ % 4 == 3) {  // the first group's last row of eight, all opaque by kind
      for (int k = 0; k < 3; ++k) kernels_->mergeIntoAlpha(pixels, k, sourceWidth_, plane(0, k));
      ++held_;
      return;
    }
    Rgba16* into = plane(held_++);
    if (pixels != into) std::copy_n(pixels, sourceWidth_, into);
    return;
  }
  horizontalRow(pixels);
}

void Scaler::Passes::horizontalRow(const Rgba16* pixels) {
  Cell* cells = plan_.accumulate ? scratch_.data() : slot(received_);
  kernels_->horizontal(horizontalPass(pixels, cells));
  verticalRow(cells);
}

// The held rows and `last` (null when the source ends with a batch short, or when the
// batch's last row is in the alpha words already) through the packed horizontal pass if they
// are opaque, else one by one, then each on through the vertical pass in order. Rows past
// the source's end are whatever the planes held, and their cells are dropped. A batch of
// eight is always opaque by the source's kind.
void Scaler::Passes::packedRows(const Rgba16* last, bool lastInSlots) {
  const int32_t count = held_ + (last || lastInSlots ? 1 : 0);
  const Rgba16* const planes[6] = {plane(0, 0), plane(0, 1), plane(0, 2),
                                   batch_ == 8 ? plane(1, 0) : nullptr,
                                   batch_ == 8 ? plane(1, 1) : nullptr,
                                   batch_ == 8 ? plane(1, 2) : nullptr};
  const Rgba16* const rows[4] = {planes[0], planes[1], planes[2], last};
  held_ = 0;
  bool opaque = true;
  for (int32_t k = 0; k < count && opaque && !alphaIsOne_; ++k) {
    opaque = kernels_->opaqueRow(rows[k], sourceWidth_);
  }
  if (!opaque) {
    for (int32_t k = 0; k < count; ++k) horizontalRow(rows[k]);
    return;
  }
  if (last) {
    const int32_t g = batch_ / 4 - 1;
    for (int k = 0; k < 3; ++k) kernels_->mergeIntoAlpha(last, k, sourceWidth_, plane(g, k));
  }
  Cell* cells[8];
  for (int32_t k = 0; k < batch_; ++k) cells[k] = batchCells_.data() + k * int64_t(width_);
  HorizontalPass pass = horizontalPass(nullptr, nullptr);
  if (kernels_->packedTakesScaledWeights) {
    pass.weights = packedWeightsData_;
    pass.scaled = packedScaledData_;
  }
  if (batch_ == 8) {
    kernels_->packedHorizontal8(pass, planes, cells);
  } else {
    kernels_->packedHorizontal(pass, planes, opaqueAlphas_.data(), cells);
  }
  for (int32_t k = 0; k < count; ++k) {
    Cell* target = plan_.accumulate ? cells[k] : slot(received_);
    if (target != cells[k]) std::copy_n(cells[k], width_, target);
    verticalRow(target);
  }
}

// Source row `received_`, its horizontal pass done into `cells`, through the vertical pass.
// In the ring plan `cells` is its slot.
void Scaler::Passes::verticalRow(const Cell* cells) {
  const ScaleKernels& k = *kernels_;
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

void Scaler::Passes::emitFromRing(int32_t destRow) {
  const ScaleKernels& k = *kernels_;
  const AxisTable::Entry& e = vertical_.entries[size_t(destRow)];
  std::fill(scratch_.begin(), scratch_.end(), Cell{});
  for (int32_t j = 0; j < e.count; ++j) {
    k.addWeighted(scratch_.data(), slot(e.first + j), vertical_.weights[size_t(e.offset + j)],
                  width_);
  }
  emit(scratch_.data(), e.reciprocal);
}

void Scaler::Passes::emit(const Cell* sums, double reciprocal) {
  kernels_->finish(sums, reciprocal, width_, canvasRow_.data());
  out_.row(canvasRow_.data());
}
