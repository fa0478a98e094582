// The colour rule, one row of a 4000-pixel source per iteration for each pixel kind:
// samples as a decoder holds them, turned into 16-bit premultiplied RGBA.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "colour.h"

namespace {

constexpr size_t kWidth = 4000;

template <typename Sample>
std::vector<Sample> someSamples(size_t count) {
  std::vector<Sample> samples(count);
  uint32_t state = 12345;
  for (auto& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = Sample(state >> 16);
  }
  return samples;
}

// Runs `convert(samples, x)` for every pixel of a row and reports pixels per second.
template <typename Sample, typename Convert>
void convertRows(benchmark::State& state, size_t samplesPerPixel, Convert convert) {
  const auto samples = someSamples<Sample>(kWidth * samplesPerPixel);
  std::vector<Rgba16> row(kWidth);
  for (auto _ : state) {
    for (size_t x = 0; x < kWidth; ++x) row[x] = convert(samples.data() + x * samplesPerPixel, x);
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kWidth));
}

void BM_Premultiplied8(benchmark::State& state) {
  convertRows<uint8_t>(state, 3, [](const uint8_t* s, size_t) {
    return colour::fromPremultiplied8(s[0], s[1], s[2], 255);
  });
}
void BM_Premultiplied16(benchmark::State& state) {
  convertRows<uint16_t>(state, 3, [](const uint16_t* s, size_t) {
    return colour::fromPremultiplied16(s[0], s[1], s[2], 65535);
  });
}
void BM_Straight8(benchmark::State& state) {
  convertRows<uint8_t>(state, 4, [](const uint8_t* s, size_t) {
    return colour::fromStraight8(s[0], s[1], s[2], s[3]);
  });
}
void BM_Straight16(benchmark::State& state) {
  convertRows<uint16_t>(state, 4, [](const uint16_t* s, size_t) {
    return colour::fromStraight16(s[0], s[1], s[2], s[3]);
  });
}
void BM_Grey8(benchmark::State& state) {
  convertRows<uint8_t>(state, 1, [](const uint8_t* s, size_t) { return colour::fromGrey8(s[0]); });
}
void BM_Grey16(benchmark::State& state) {
  convertRows<uint16_t>(state, 1, [](const uint16_t* s, size_t) { return colour::fromGrey16(s[0]); });
}
void BM_Palette(benchmark::State& state) {
  std::vector<Rgba16> palette(256);
  for (uint32_t i = 0; i < 256; ++i) palette[i] = colour::fromPaletteEntry(i, 255 - i, i / 2, i < 16 ? i * 16 : 255);
  convertRows<uint8_t>(state, 1, [&](const uint8_t* s, size_t) { return palette[s[0]]; });
}
// Luma per pixel, chroma shared by two pixels of a row (4:2:x subsampling).
void BM_LumaChroma(benchmark::State& state) {
  const auto chroma = someSamples<uint8_t>(kWidth);
  convertRows<uint8_t>(state, 1, [&](const uint8_t* s, size_t x) {
    return colour::fromLumaChroma(s[0], chroma[x / 2 * 2], chroma[x / 2 * 2 + 1]);
  });
}
void BM_Cmyk(benchmark::State& state) {
  convertRows<uint8_t>(state, 4, [](const uint8_t* s, size_t) {
    return colour::fromCmyk(s[0], s[1], s[2], s[3]);
  });
}

BENCHMARK(BM_Premultiplied8);
BENCHMARK(BM_Premultiplied16);
BENCHMARK(BM_Straight8);
BENCHMARK(BM_Straight16);
BENCHMARK(BM_Grey8);
BENCHMARK(BM_Grey16);
BENCHMARK(BM_Palette);
BENCHMARK(BM_LumaChroma);
BENCHMARK(BM_Cmyk);

}  // namespace
