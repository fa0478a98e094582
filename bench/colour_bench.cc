// The colour rule, one row of a 4000-pixel source per iteration for each pixel kind:
// samples as a decoder holds them, turned into 16-bit premultiplied RGBA. The PNG kinds run
// the colour.h rule per pixel as the PNG decoder's row loops do; the JPEG kinds run the
// JPEG decoder's own row kernels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "colour.h"
#include "jpeg_kernels.h"
#include "pixel.h"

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
BENCHMARK(BM_Premultiplied8);
BENCHMARK(BM_Premultiplied16);
BENCHMARK(BM_Straight8);
BENCHMARK(BM_Straight16);
BENCHMARK(BM_Grey8);
BENCHMARK(BM_Grey16);
BENCHMARK(BM_Palette);

}  // namespace

// The JPEG decoder's own row kernels, as it runs them: one plane per component, chroma one
// sample per pixel (widened, or 4:4:4) or, for the *Pairs cases, one per two pixels across
// as 4:2:0 and 4:2:2 store it. The *Slots cases write the colour into three planes' alpha
// words, as the decoder does for the fourth row of each of the scaler's batches.

namespace {

template <typename Kernel>
void jpegRows(benchmark::State& state, Kernel kernel) {
  const auto a = someSamples<uint8_t>(kWidth), b = someSamples<uint8_t>(kWidth + 7);
  const auto c = someSamples<uint8_t>(kWidth + 13), d = someSamples<uint8_t>(kWidth + 29);
  std::vector<Rgba16> row(kWidth);
  for (auto _ : state) {
    kernel(a.data(), b.data() + 7, c.data() + 13, d.data() + 29, row.data());
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kWidth));
}

void BM_JpegGreyRow(benchmark::State& state) {
  jpegRows(state, [](auto y, auto, auto, auto, Rgba16* out) { jpeg::greyRow(y, kWidth, out); });
}
void BM_JpegLumaChromaRow(benchmark::State& state) {
  jpegRows(state, [](auto y, auto cb, auto cr, auto, Rgba16* out) {
    jpeg::lumaChromaRow(y, cb, cr, jpeg::Chroma::perPixel, kWidth, out);
  });
}
void BM_JpegLumaChromaPairsRow(benchmark::State& state) {
  jpegRows(state, [](auto y, auto cb, auto cr, auto, Rgba16* out) {
    jpeg::lumaChromaRow(y, cb, cr, jpeg::Chroma::perPair, kWidth, out);
  });
}

template <typename Kernel>
void jpegSlots(benchmark::State& state, Kernel kernel) {
  const auto y = someSamples<uint8_t>(kWidth), cb = someSamples<uint8_t>(kWidth + 7);
  const auto cr = someSamples<uint8_t>(kWidth + 13);
  std::vector<Rgba16> planes(3 * kWidth);
  const ChannelSlots slots = {&planes[0].a, &planes[kWidth].a, &planes[2 * kWidth].a};
  for (auto _ : state) {
    kernel(y.data(), cb.data() + 7, cr.data() + 13, slots);
    benchmark::DoNotOptimize(planes.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kWidth));
}

void BM_JpegLumaChromaSlots(benchmark::State& state) {
  jpegSlots(state, [](auto y, auto cb, auto cr, const ChannelSlots& out) {
    jpeg::lumaChromaSlots(y, cb, cr, jpeg::Chroma::perPixel, kWidth, out);
  });
}
void BM_JpegLumaChromaPairsSlots(benchmark::State& state) {
  jpegSlots(state, [](auto y, auto cb, auto cr, const ChannelSlots& out) {
    jpeg::lumaChromaSlots(y, cb, cr, jpeg::Chroma::perPair, kWidth, out);
  });
}
void BM_JpegGreySlots(benchmark::State& state) {
  jpegSlots(state, [](auto y, auto, auto, const ChannelSlots& out) { jpeg::greySlots(y, kWidth, out); });
}

void BM_JpegRgbRow(benchmark::State& state) {
  jpegRows(state, [](auto r, auto g, auto b, auto, Rgba16* out) { jpeg::rgbRow(r, g, b, kWidth, out); });
}
void BM_JpegCmykRow(benchmark::State& state) {
  jpegRows(state, [](auto c, auto m, auto y, auto k, Rgba16* out) {
    jpeg::cmykRow(c, m, y, k, kWidth, out);
  });
}
void BM_JpegYcckRow(benchmark::State& state) {
  jpegRows(state, [](auto y, auto cb, auto cr, auto k, Rgba16* out) {
    jpeg::ycckRow(y, cb, cr, k, kWidth, out);
  });
}

BENCHMARK(BM_JpegGreyRow);
BENCHMARK(BM_JpegLumaChromaRow);
BENCHMARK(BM_JpegLumaChromaPairsRow);
BENCHMARK(BM_JpegLumaChromaSlots);
BENCHMARK(BM_JpegLumaChromaPairsSlots);
BENCHMARK(BM_JpegGreySlots);
BENCHMARK(BM_JpegRgbRow);
BENCHMARK(BM_JpegCmykRow);
BENCHMARK(BM_JpegYcckRow);

}  // namespace
