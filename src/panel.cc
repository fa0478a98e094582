/*
 * Turns rows of 16-bit pixels into hex text through a table built at compile time, and writes
 * output data to a file. BinConverter takes its width from begin, so begin must come before the
 * first row; each row then appends to the same string until take moves it out.
 */
#include "panel.h"

#include <array>

#include "fs.h"
#include "log.h"

namespace {

// Two hex digits for every byte value.
constexpr std::array<std::array<char, 2>, 256> makeHexTable() {
  constexpr char digits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = {digits[i >> 4], digits[i & 15]};
  return table;
}
constexpr auto kHexPairs = makeHexTable();

}  // namespace

void appendPanelText(const Rgba16* pixels, size_t count, std::string& out) {
  size_t at = out.size();
  out.resize(at + count * 6);
  // Taken after the resize, which may move the string's buffer.
  char* p = out.data() + at;
  for (size_t i = 0; i < count; ++i, p += 6) {
    const auto& r = kHexPairs[pixels[i].r >> 8];
    const auto& g = kHexPairs[pixels[i].g >> 8];
    const auto& b = kHexPairs[pixels[i].b >> 8];
    p[0] = r[0]; p[1] = r[1];
    p[2] = g[0]; p[3] = g[1];
    p[4] = b[0]; p[5] = b[1];
  }
}

void BinConverter::begin(int32_t width, int32_t height, bool) {
  width_ = size_t(width);
  // Multiplied as size_t: 30000 x 30000 x 6 would overflow 32 bits.
  text_.reserve(width_ * size_t(height) * 6);
}

void BinConverter::row(const Rgba16* pixels) { appendPanelText(pixels, width_, text_); }

void writeOutput(const std::string& path, std::string_view data) {
  if (auto failure = writeWholeFile(path, data)) fatal("cannot write output " + path + ": " + *failure);
}
