// The scaler's inner loops at each kernel level (cpu.h). Every level gives the same bits:
// each lane adds one channel's products in the same order with the same weights, and the
// build never fuses a multiply and an add, so wider lanes change speed only.
#pragma once
#include <cstdint>
#include <vector>

#include "pixel.h"

// One intermediate cell: red, green, blue, alpha as doubles, premultiplied, 1.0 standing
// for 65535.
struct alignas(32) ScaleCell {
  double c[4];
};

// One source row through the horizontal weights, `span` of them per destination column
// (lists padded with zero weights to that length; see Scaler::begin).
struct HorizontalPass {
  const Rgba16* pixels;    // the source row
  const int32_t* firsts;   // first source pixel read per destination column
  const double* weights;   // `span` weights per destination column
  const double* scaled;    // R / 65535 per destination column
  int32_t span, width;
  bool alphaIsOne;
  ScaleCell* out;
};

struct ScaleKernels {
  // out[x] = (sum over j of pixels[firsts[x] + j] x weights[x][j], in order) x scaled[x],
  // alpha exactly 1 when alphaIsOne.
  void (*horizontal)(const HorizontalPass& h);
  // sums[x] = sums[x] + cells[x] x weight, lane by lane.
  void (*addWeighted)(ScaleCell* sums, const ScaleCell* cells, double weight, int32_t width);
  // Canvas pixels from vertical sums: colour held to alpha, then ((sum x reciprocal) x
  // 65535) + 0.5 truncated and held within 0..65535 (a NaN gives 0).
  void (*finish)(const ScaleCell* sums, double reciprocal, int32_t width, Rgba16* out);

  // Four opaque rows through one horizontal pass, or null at levels that take rows one by
  // one. Plane k holds row k with row 3's channel k in its alpha words (mergeIntoAlpha);
  // out[k] gets row k's cells, with alphas[x] as every alpha cell of column x.
  void (*packedHorizontal)(const HorizontalPass& h, const Rgba16* const planes[3],
                           const double* alphas, ScaleCell* const out[4]);
  // plane[i].a = channel k (0 red, 1 green, 2 blue) of last[i], for i below n.
  void (*mergeIntoAlpha)(const Rgba16* last, int k, int32_t n, Rgba16* plane);
  // True if every one of the n pixels has alpha 65535.
  bool (*opaqueRow)(const Rgba16* row, int32_t n);

  // When true, the packed passes read their weights and R / 65535 as toPackedScale leaves
  // them.
  bool packedTakesScaledWeights = false;

  // Eight rows of a source whose alpha cells are exactly 1 through one pass, or null: two
  // groups of four, planes[3g + k] holding row 4g + k with row 4g + 3's channel k in its
  // alpha words; out[r] gets row r's cells, every alpha cell 1.
  void (*packedHorizontal8)(const HorizontalPass& h, const Rgba16* const planes[6],
                            ScaleCell* const out[8]) = nullptr;
};

// Weights (each 0 or at least 2^-900) times 2^1023 and R / 65535 times 2^51, in place.
void toPackedScale(std::vector<double>& weights, std::vector<double>& scaled);

// The kernels of the current level, kernelLevel().
const ScaleKernels& scaleKernels();
