// The PNG decoder's row kernels on one 1920-pixel row: the unfilters per filter type and
// bytes per pixel (items are bytes), and the conversions of 8-bit rows to Rgba16 (items are
// pixels), each beside its scalar reference.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "colour.h"
#include "png_kernels.h"

namespace {

// Times the PNG row kernels on random bytes drawn from fixed seeds, so repeated runs see the same
// input. Each of the two templates holds both the setup and the timed loop, so a kernel and its
// scalar reference share buffers, sizes and counting. The registrations at the end of each half
// choose the cases, and their arguments reach the templates through state.range in the order
// listed.
template <void (*Unfilter)(uint8_t, uint8_t*, const uint8_t*, size_t, unsigned)>
void unfilterRow(benchmark::State& state) {
  const auto filter = uint8_t(state.range(0));
  const auto bpp = unsigned(state.range(1));
  const size_t length = 1920 * size_t(bpp);
  std::mt19937 rng(1);
  // The slack lies past the row. The kernel is told only length, 1920 * 3 = 5760 bytes for RGB,
  // and the bytes reported leave the slack out too.
  std::vector<uint8_t> filtered(length + png_kernels::kRowSlack), previous(filtered.size()), row;
  for (auto& b : filtered) b = uint8_t(rng());
  for (auto& b : previous) b = uint8_t(rng());
  // Filled once, outside the timed loop, so no copy is measured. Later iterations unfilter the
  // previous result in place.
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

// Kind 0: RGB; 1: RGBA; 2: grey with alpha.
template <bool Scalar>
void rowToRgba16(benchmark::State& state) {
  constexpr uint32_t width = 1920;
  const auto kind = int(state.range(0));
  const unsigned channels = kind == 0 ? 3 : kind == 1 ? 4 : 2;
  std::mt19937 rng(2);
  std::vector<uint8_t> in(size_t(width) * channels);
  for (auto& b : in) b = uint8_t(rng());
  std::vector<Rgba16> out(width);
  for (auto _ : state) {
    const uint8_t* p = in.data();
    if (!Scalar) {
      if (kind == 0) png_kernels::rgb8ToRgba16(p, width, out.data());
      if (kind == 1) png_kernels::rgba8ToRgba16(p, width, out.data());
      if (kind == 2) png_kernels::greyAlpha8ToRgba16(p, width, out.data());
    } else {
      for (uint32_t x = 0; x < width; ++x, p += channels) {
        // With two channels p[1] is alpha, so grey comes from p[0] for all three colours.
        const uint32_t g = channels == 2 ? p[0] : p[1], b = channels == 2 ? p[0] : p[2];
        const uint32_t a = channels == 3 ? 255 : p[channels - 1];
        out[x] = colour::fromStraight8(p[0], g, b, a);
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * width);
}

void BM_PngRowToRgba16(benchmark::State& state) { rowToRgba16<false>(state); }
void BM_PngRowToRgba16Scalar(benchmark::State& state) { rowToRgba16<true>(state); }

BENCHMARK(BM_PngRowToRgba16)->DenseRange(0, 2);
BENCHMARK(BM_PngRowToRgba16Scalar)->DenseRange(0, 2);

}  // namespace
