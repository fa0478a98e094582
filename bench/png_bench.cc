// The PNG decoder's unfilter kernels on one 1920-pixel row, per filter type and bytes per
// pixel (items are bytes), and the scalar reference for comparison.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "png_kernels.h"

namespace {

template <void (*Unfilter)(uint8_t, uint8_t*, const uint8_t*, size_t, unsigned)>
void unfilterRow(benchmark::State& state) {
  const auto filter = uint8_t(state.range(0));
  const auto bpp = unsigned(state.range(1));
  const size_t length = 1920 * size_t(bpp);
  std::mt19937 rng(1);
  std::vector<uint8_t> filtered(length + png_kernels::kRowSlack), previous(filtered.size()), row;
  for (auto& b : filtered) b = uint8_t(rng());
  for (auto& b : previous) b = uint8_t(rng());
  row = filtered;
  for (auto _ : state) {
    Unfilter(filter, row.data(), previous.data(), length, bpp);
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}

void BM_PngUnfilter(benchmark::State& state) { unfilterRow<png_kernels::unfilter>(state); }
void BM_PngUnfilterScalar(benchmark::State& state) {
  unfilterRow<png_kernels::unfilterScalar>(state);
}

BENCHMARK(BM_PngUnfilter)->ArgsProduct({{1, 2, 3, 4}, {1, 3, 4, 6, 8}});
BENCHMARK(BM_PngUnfilterScalar)->ArgsProduct({{1, 3, 4}, {3, 4, 6, 8}});

}  // namespace
