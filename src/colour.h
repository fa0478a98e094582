// The colour rule: every pixel kind a decoder reports, turned into 16-bit
// alpha-premultiplied red, green, blue and alpha. All products fit in 32 unsigned bits.
#pragma once
#include <cstdint>

#include "pixel.h"

namespace colour {

inline Rgba16 fromPremultiplied8(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return {uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257), uint16_t(a * 257)};
}

inline Rgba16 fromPremultiplied16(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return {uint16_t(r), uint16_t(g), uint16_t(b), uint16_t(a)};
}

inline Rgba16 fromStraight8(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return {uint16_t(r * 257 * a / 255), uint16_t(g * 257 * a / 255), uint16_t(b * 257 * a / 255),
          uint16_t(a * 257)};
}

inline Rgba16 fromStraight16(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return {uint16_t(r * a / 65535), uint16_t(g * a / 65535), uint16_t(b * a / 65535), uint16_t(a)};
}

inline Rgba16 fromGrey8(uint32_t y) {
  uint16_t v = uint16_t(y * 257);
  return {v, v, v, 65535};
}

inline Rgba16 fromGrey16(uint32_t y) {
  uint16_t v = uint16_t(y);
  return {v, v, v, 65535};
}

// A palette entry: opaque entries are premultiplied already (A = 255 changes nothing),
// entries given alpha by tRNS follow the non-premultiplied rule.
inline Rgba16 fromPaletteEntry(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return fromStraight8(r, g, b, a);
}

// One channel of the 16.16 fixed-point JFIF conversion: S / 256 held within 0..65535.
inline uint16_t fixedToChannel16(int32_t sum) {
  if (sum < 0) return 0;
  if (sum >= 16777216) return 65535;
  return uint16_t(sum >> 8);
}

inline Rgba16 fromLumaChroma(int32_t y, int32_t cb, int32_t cr) {
  int32_t luma = 65793 * y;  // 65536 * y + 257 * y: neutral pixels match 8-bit grey
  cb -= 128;
  cr -= 128;
  return {fixedToChannel16(luma + 91881 * cr), fixedToChannel16(luma - 22554 * cb - 46802 * cr),
          fixedToChannel16(luma + 116130 * cb), 65535};
}

inline Rgba16 fromCmyk(uint32_t c, uint32_t m, uint32_t y, uint32_t k) {
  uint32_t white = 65535 - 257 * k;
  return {uint16_t((65535 - 257 * c) * white / 65535), uint16_t((65535 - 257 * m) * white / 65535),
          uint16_t((65535 - 257 * y) * white / 65535), 65535};
}

}  // namespace colour
