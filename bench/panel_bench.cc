// The hex encoder of the panel pixel text: pixels per second for one canvas row and for a
// whole 320x240 image built through BinConverter as the run builds it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "panel.h"

namespace {

std::vector<Rgba16> someRow(size_t width) {
  std::vector<Rgba16> row(width);
  for (size_t x = 0; x < width; ++x) {
    const auto v = uint16_t(x * 2654435761u >> 8);
    row[x] = {v, uint16_t(v * 3), uint16_t(v * 7), 65535};
  }
  return row;
}

void BM_AppendPanelText(benchmark::State& state) {
  const auto row = someRow(size_t(state.range(0)));
  std::string text;
  text.reserve(row.size() * 6);
  for (auto _ : state) {
    text.clear();
    appendPanelText(row.data(), row.size(), text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AppendPanelText)->Arg(240)->Arg(320)->Arg(4000);

void BM_BinConverterImage(benchmark::State& state) {
  const int32_t width = 320, height = 240;
  const auto row = someRow(width);
  for (auto _ : state) {
    BinConverter converter;
    converter.begin(width, height, false);
    for (int32_t y = 0; y < height; ++y) converter.row(row.data());
    converter.end();
    benchmark::DoNotOptimize(converter.take());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * width * height);
}
BENCHMARK(BM_BinConverterImage);

}  // namespace
