// A PNG image in the file's own sample layout: what the decoder's lower layer
// (png_decoder.h) hands to the colour rule (png_colour.h) above it.
#pragma once
#include <array>
#include <cstdint>

namespace png {

enum ColourType : uint8_t { kGrey = 0, kRgb = 2, kIndexed = 3, kGreyAlpha = 4, kRgba = 6 };

struct Header {
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colourType = 0;
  bool interlaced = false;
};

// PLTE and tRNS as the image uses them.
struct Colours {
  struct Entry {
    uint8_t red, green, blue, alpha;
  };
  std::array<Entry, 256> palette{};  // alpha from tRNS, 255 where it gives none
  uint32_t paletteSize = 0;          // entries PLTE has (0 without PLTE)
  bool hasTrns = false;
  // The transparent colour, masked to the bit depth.
  uint16_t trnsGrey = 0, trnsRed = 0, trnsGreen = 0, trnsBlue = 0;
};

// Samples per pixel of a colour type.
inline int channelCount(uint8_t colourType) {
  switch (colourType) {
    case kRgb: return 3;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
    default: return 1;
  }
}

// Bytes of one row of `width` pixels in the file's layout.
inline uint64_t rowBytes(const Header& header, uint32_t width) {
  return (uint64_t(width) * channelCount(header.colourType) * header.depth + 7) / 8;
}

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // Asked once the chunks before the image data are read, before begin() and before the
  // decoder allocates anything sized by the image: the bytes this sink and the stages after
  // it will hold for the image, counted with the decoder's own against the run's memory
  // budget. A sink that cannot take the image at all may end the run here instead.
  virtual int64_t bytesHeldFor(const Header& /*header*/) { return 0; }
  // Once the image data starts, after every check that comes before it.
  virtual void begin(const Header& header, const Colours& colours) = 0;
  // Each row of the image, top to bottom, in the file's own layout: samples of 1, 2 or 4
  // bits packed from the high bits, 16-bit samples big-endian; rowBytes(header,
  // header.width) bytes, valid during the call.
  virtual void row(const uint8_t* samples) = 0;
};

}  // namespace png
