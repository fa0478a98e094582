// The bilinear kernel scaler: draws a whole source image onto a fresh canvas of the target
// size with exactly fixed double-precision arithmetic, streaming rows in and out.
#pragma once
#include <cstdint>
#include <vector>

#include "pixel.h"

// The contributors of one destination sample, in ascending source index.
struct WeightList {
  int32_t first = 0;            // source index of weights[0]
  std::vector<double> weights;  // weights of first, first+1, ... (no gaps)
  double reciprocal = 0;        // R = 1 / sum of weights
  double reciprocalScaled = 0;  // R / 65535
};

// The weight table of one axis, source length S onto destination length D.
std::vector<WeightList> makeWeightTable(int32_t sourceLength, int32_t destLength);

// The same table stored flat, as the scaler walks it: the weights of every destination
// sample one after another in a single array.
struct AxisTable {
  struct Entry {
    int64_t offset = 0;  // index of this sample's first weight in `weights`
    int32_t first = 0;   // source index of that weight
    int32_t count = 0;   // contributors first, first+1, ..., first+count-1
    double reciprocal = 0;
    double reciprocalScaled = 0;
    int32_t last() const { return first + count - 1; }
  };
  std::vector<Entry> entries;  // one per destination index
  std::vector<double> weights;
};
AxisTable makeAxisTable(int32_t sourceLength, int32_t destLength);

// One intermediate cell: red, green, blue, alpha as doubles, premultiplied, 1.0 standing
// for 65535.
struct alignas(32) ScaleCell {
  double c[4];
};

// A sink that scales the rows it receives to width x height and hands the canvas rows on
// to `out`. Canvas pixels are passed on as 16-bit values whose high byte is the canvas
// byte; `out` sees begin(width, height, false), the rows in order, then end().
//
// Memory stays at a few rows of the target width: each canvas row is emitted as soon as
// the last source row it needs has arrived.
class Scaler : public RowSink {
 public:
  Scaler(int32_t width, int32_t height, RowSink& out);
  void begin(int32_t width, int32_t height, bool alphaIsOne) override;
  void row(const Rgba16* pixels) override;
  Rgba16* nextRowBuffer() override;
  void end() override;

  // Intermediate rows of `width` cells held at once for this vertical table: the smaller
  // of keeping every source row a canvas row spans and keeping one running sum per
  // canvas row still open (plus the row being added in).
  struct Plan {
    bool accumulate = false;  // running sums per open canvas row, else a ring of source rows
    int64_t rows = 0;
  };
  static Plan planRows(const AxisTable& vertical);

  // An upper bound of the bytes begin() allocates for this source and target, computed
  // without allocating, so that a caller can refuse sizes whose buffers cannot exist.
  // Saturates at INT64_MAX.
  static int64_t workingBytes(int64_t sourceWidth, int64_t sourceHeight, int64_t width,
                              int64_t height);

  // The passes run AVX2 code where the processor has it, else baseline x86-64 code; both
  // give the same bits. Tests switch to the baseline to check that.
  static void useBaselineKernels(bool baseline);

 private:
  using Cell = ScaleCell;

  void sourceRow(const Rgba16* pixels);
  void horizontalRow(const Rgba16* pixels);
  void packedRows(const Rgba16* last);
  void verticalRow(const Cell* cells);
  void emit(const Cell* sums, double reciprocal);
  void emitFromRing(int32_t destRow);
  Cell* slot(int64_t index) { return buffer_.data() + (index % plan_.rows) * int64_t(width_); }

  int32_t width_, height_;
  RowSink& out_;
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
  AxisTable vertical_;
  Plan plan_;

  int32_t received_ = 0;  // source rows seen so far
  int32_t emitted_ = 0;   // canvas rows handed on so far
  int32_t opened_ = 0;    // canvas rows whose running sums have started (accumulate plan)
  std::vector<Cell> buffer_;   // plan_.rows rows of width_ cells
  std::vector<Cell> scratch_;  // one row of width_ cells

  // On AVX2 source rows are taken four at a time, and opaque ones go through the horizontal
  // pass together; canvas rows then follow at most three source rows late.
  bool packed_ = false;
  int32_t held_ = 0;                 // rows waiting in planes_
  std::vector<Rgba16> planes_;       // 3 rows of sourceWidth_, row 3 merged into their alpha
  std::vector<Cell> batchCells_;     // 4 rows of width_ cells
  std::vector<double> opaqueAlphas_;  // the alpha cell of an opaque row, per column
  std::vector<Rgba16> canvasRow_;
};
