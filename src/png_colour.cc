/*
 * Rows of PNG samples become premultiplied Rgba16 rows, each passed straight on to a RowSink.
 * begin() must run before the first row(): it keeps the size, layout and colours by which
 * convert() picks a loop, and it starts the sink. Palette images and grey of up to 8 bits settle
 * widening and transparency once per sample value in a 256-entry table, so their rows are plain
 * lookups. Other layouts are worked out pixel by pixel, here or in png_kernels.
 */
#include "png_colour.h"

#include <array>
#include <cstdint>
#include <vector>

#include "colour.h"
#include "memory.h"
#include "png_kernels.h"

namespace {

using png::Colours;
using png::Header;

uint16_t bigEndian16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// One tight loop per layout.
class RowConverter : public png::SampleSink {
 public:
  explicit RowConverter(RowSink& out) : out_(out) {}

  // The row built here when `out` offers none, and what `out` holds.
  int64_t bytesHeldFor(const Header& h) override {
    // The product needs 64 bits: at 8 bytes a pixel, a width of 1,000,000,000 takes 8,000,000,000
    // bytes. This row is counted even if the sink later offers its own, which is not known yet.
    return addBytes(int64_t(h.width) * int64_t(sizeof(Rgba16)),
                    out_.bytesHeldFor(int32_t(h.width), int32_t(h.height)));
  }

  void begin(const Header& h, const Colours& colours) override {
    width_ = h.width;
    depth_ = h.depth;
    colourType_ = h.colourType;
    colours_ = colours;
    if (colourType_ == png::kIndexed) {
      buildPaletteTable();
    } else if (colourType_ == png::kGrey && depth_ <= 8) {
      buildGreyTable();
    }
    // The kind whose scaled alpha cell is exactly 1: grey of up to 8 bits without tRNS.
    const bool alphaIsOne = colourType_ == png::kGrey && depth_ <= 8 && !colours_.hasTrns;
    out_.begin(int32_t(h.width), int32_t(h.height), alphaIsOne);
  }

  void row(const uint8_t* in) override {
    // Asked again for every row; the same pointer goes back to row(), by which the sink can tell
    // that the pixels already lie in its buffer.
    Rgba16* out = out_.nextRowBuffer();
    if (!out) {
      // Only once the first row is in, and only where `out` offers no row of its own.
      if (pixels_.size() != width_) pixels_.assign(width_, Rgba16{});
      out = pixels_.data();
    }
    convert(in, out);
    out_.row(out);
  }

 private:
  void convert(const uint8_t* in, Rgba16* out) const {
    switch (colourType_) {
      case png::kGrey:
        if (depth_ == 16) return grey16(in, out);
        return lookUp(in, out);
      case png::kIndexed: return lookUp(in, out);
      case png::kRgb: return depth_ == 16 ? rgb16(in, out) : rgb8(in, out);
      case png::kGreyAlpha: return depth_ == 16 ? greyAlpha16(in, out)
                                             : png_kernels::greyAlpha8ToRgba16(in, width_, out);
      default: return depth_ == 16 ? rgba16(in, out) : png_kernels::rgba8ToRgba16(in, width_, out);
    }
  }

  // Grey samples of 1, 2, 4 or 8 bits, widened by bit replication.
  void buildGreyTable() {
    const uint32_t maxSample = (1u << depth_) - 1;
    for (uint32_t v = 0; v <= maxSample; ++v) {
      // 255 divides evenly by 1, 3, 15 and 255, so this equals repeating the bits: the 2-bit
      // sample 2 becomes 2 * 85 = 170.
      const uint32_t y = v * (255 / maxSample);
      if (!colours_.hasTrns) {
        table_[v] = colour::fromGrey8(y);
      } else {
        // The tRNS key is in the file's depth, so it is compared with v, not with the widened y:
        // at 4 bits a key of 5 clears sample 5, whose y is 85.
        table_[v] = colour::fromStraight8(y, y, y, v == colours_.trnsGrey ? 0 : 255);
      }
    }
  }

  void buildPaletteTable() {
    // All 256 entries are filled because lookUp() does not check an index: with 16 colours at 8
    // bits, index 200 must still land on a set entry.
    for (uint32_t i = 0; i < 256; ++i) {
      if (i >= colours_.paletteSize) {
        table_[i] = colour::fromPremultiplied8(0, 0, 0, 255);  // beyond PLTE: opaque black
        continue;
      }
      const Colours::Entry& e = colours_.palette[i];
      table_[i] = colour::fromPaletteEntry(e.red, e.green, e.blue, e.alpha);
    }
  }

  void lookUp(const uint8_t* in, Rgba16* out) const {
    switch (depth_) {
      case 1: return lookUpPacked<1>(in, out);
      case 2: return lookUpPacked<2>(in, out);
      case 4: return lookUpPacked<4>(in, out);
      default:
        for (uint32_t x = 0; x < width_; ++x) out[x] = table_[in[x]];
    }
  }

  template <unsigned Depth>
  void lookUpPacked(const uint8_t* in, Rgba16* out) const {
    constexpr unsigned perByte = 8 / Depth, mask = (1u << Depth) - 1;
    uint32_t x = 0;
    // The leftmost pixel sits in a byte's highest bits. At depth 2 and width 7, one whole byte
    // gives pixels 0 to 3, then the loop below takes pixels 4 to 6 by shifts of 6, 4 and 2 and
    // leaves the last two bits unused.
    for (; x + perByte <= width_; x += perByte, ++in) {
      for (unsigned i = 0; i < perByte; ++i)
        out[x + i] = table_[(*in >> (8 - Depth * (i + 1))) & mask];
    }
    for (unsigned i = 0; x < width_; ++x, ++i)
      out[x] = table_[(*in >> (8 - Depth * (i + 1))) & mask];
  }

  void grey16(const uint8_t* in, Rgba16* out) const {
    if (!colours_.hasTrns) {
      for (uint32_t x = 0; x < width_; ++x) out[x] = colour::fromGrey16(bigEndian16(in + 2 * x));
      return;
    }
    for (uint32_t x = 0; x < width_; ++x) {
      const uint32_t y = bigEndian16(in + 2 * x);
      out[x] = colour::fromStraight16(y, y, y, y == colours_.trnsGrey ? 0 : 65535);
    }
  }

  bool transparent(uint32_t r, uint32_t g, uint32_t b) const {
    return r == colours_.trnsRed && g == colours_.trnsGreen && b == colours_.trnsBlue;
  }

  void rgb8(const uint8_t* in, Rgba16* out) const {
    if (!colours_.hasTrns) return png_kernels::rgb8ToRgba16(in, width_, out);
    for (uint32_t x = 0; x < width_; ++x, in += 3) {
      const uint32_t alpha = transparent(in[0], in[1], in[2]) ? 0 : 255;
      out[x] = colour::fromStraight8(in[0], in[1], in[2], alpha);
    }
  }

  void rgb16(const uint8_t* in, Rgba16* out) const {
    for (uint32_t x = 0; x < width_; ++x, in += 6) {
      const uint32_t r = bigEndian16(in), g = bigEndian16(in + 2), b = bigEndian16(in + 4);
      if (!colours_.hasTrns) {
        // At full alpha, straight and premultiplied colour are equal, so the samples go in as they
        // are.
        out[x] = colour::fromPremultiplied16(r, g, b, 65535);
      } else {
        out[x] = colour::fromStraight16(r, g, b, transparent(r, g, b) ? 0 : 65535);
      }
    }
  }


  void greyAlpha16(const uint8_t* in, Rgba16* out) const {
    for (uint32_t x = 0; x < width_; ++x, in += 4) {
      const uint32_t y = bigEndian16(in);
      out[x] = colour::fromStraight16(y, y, y, bigEndian16(in + 2));
    }
  }


  void rgba16(const uint8_t* in, Rgba16* out) const {
    for (uint32_t x = 0; x < width_; ++x, in += 8) {
      out[x] = colour::fromStraight16(bigEndian16(in), bigEndian16(in + 2), bigEndian16(in + 4),
                                      bigEndian16(in + 6));
    }
  }

  // Held by reference, so the sink must outlive the converter.
  RowSink& out_;
  uint32_t width_ = 0;
  uint8_t depth_ = 0, colourType_ = 0;
  Colours colours_;
  std::array<Rgba16, 256> table_{};  // by sample value (grey) or index (palette)
  std::vector<Rgba16> pixels_;
};

}  // namespace

std::unique_ptr<png::SampleSink> png::colourRule(RowSink& out) {
  return std::make_unique<RowConverter>(out);
}
