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

// A sink that scales the rows it receives to width x height and hands the canvas rows on
// to `out`. Canvas pixels are passed on as 16-bit values whose high byte is the canvas
// byte; `out` sees begin(width, height, false), the rows in order, then end().
class Scaler : public RowSink {
 public:
  Scaler(int32_t width, int32_t height, RowSink& out);
  void begin(int32_t width, int32_t height, bool alphaIsOne) override;
  void row(const Rgba16* pixels) override;
  void end() override;

 private:
  // (implementation state is the scaler's own)
  int32_t width_, height_;
  RowSink& out_;
};
