// The bilinear kernel scaler: draws a whole source image onto a fresh canvas of the target
// size with exactly fixed double-precision arithmetic, streaming rows in and out.
#pragma once
#include <cstdint>
#include <memory>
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

// A sink that scales the rows it receives to width x height and hands the canvas rows on
// to `out`. Canvas pixels are passed on as 16-bit values whose high byte is the canvas
// byte; `out` sees begin(width, height, false), the rows in order, then end().
//
// Memory stays at a few rows of the target width: each canvas row is emitted as soon as
// the last source row it needs has arrived (at the AVX2 level, where source rows go
// through in batches of four, up to three rows later; at AVX-512, in batches of eight for
// sources whose alpha cells are exactly 1, up to seven).
class Scaler : public RowSink {
 public:
  Scaler(int32_t width, int32_t height, RowSink& out);
  ~Scaler() override;
  void begin(int32_t width, int32_t height, bool alphaIsOne) override;
  void row(const Rgba16* pixels) override;
  Rgba16* nextRowBuffer() override;
  ChannelSlots nextRowSlots() override;
  void rowInSlots() override;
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

 private:
  class Passes;  // the weights, the held rows and the batches of four
  std::unique_ptr<Passes> passes_;
};
