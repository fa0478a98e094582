// The scaler on whole images, as the load stage drives it: source rows in, canvas rows out
// to a sink that only looks at them. Items are source rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "scale.h"

namespace {

class DiscardRows : public RowSink {
 public:
  void begin(int32_t, int32_t, bool) override {}
  void row(const Rgba16* pixels) override { benchmark::DoNotOptimize(pixels); }
  void end() override {}
};

std::vector<Rgba16> someRow(int32_t width) {
  std::vector<Rgba16> row(static_cast<size_t>(width));
  uint32_t state = 12345;
  for (Rgba16& p : row) {
    state = state * 1664525u + 1013904223u;
    const uint16_t a = uint16_t(state >> 16);
    p = {uint16_t(a / 2), uint16_t(a / 3), uint16_t(a / 5), a};
  }
  return row;
}

// args: source width, source height, target width, target height, alphaIsOne
void BM_Scale(benchmark::State& state) {
  const auto sourceWidth = int32_t(state.range(0)), sourceHeight = int32_t(state.range(1));
  const auto width = int32_t(state.range(2)), height = int32_t(state.range(3));
  const bool alphaIsOne = state.range(4) != 0;
  // A few different rows, so that every source row is not the one just cached.
  std::vector<std::vector<Rgba16>> rows;
  for (int i = 0; i < 4; ++i) {
    rows.push_back(someRow(sourceWidth));
    if (i > 0) std::rotate(rows[i].begin(), rows[i].begin() + i * 7, rows[i].end());
  }
  DiscardRows sink;
  for (auto _ : state) {
    Scaler scaler(width, height, sink);
    scaler.begin(sourceWidth, sourceHeight, alphaIsOne);
    for (int32_t y = 0; y < sourceHeight; ++y) scaler.row(rows[size_t(y) % rows.size()].data());
    scaler.end();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * sourceHeight);
  state.counters["source_px/s"] = benchmark::Counter(
      double(state.iterations()) * double(sourceWidth) * double(sourceHeight),
      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Scale)
    ->ArgNames({"sw", "sh", "w", "h", "alpha1"})
    ->Args({4000, 3000, 320, 240, 1})   // large baseline JPEG to a panel
    ->Args({4000, 3000, 320, 240, 0})
    ->Args({1920, 1080, 320, 240, 0})   // full-HD PNG
    ->Args({1920, 1080, 240, 135, 0})
    ->Args({320, 240, 240, 135, 0})     // a logo to a smaller panel
    ->Args({160, 120, 320, 240, 0})     // enlarging
    ->Unit(benchmark::kMillisecond);

}  // namespace
