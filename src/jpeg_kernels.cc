#include "jpeg_kernels.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "colour.h"
#include "cpu.h"

namespace jpeg {
namespace {

// The scalar kernels take restrict pointers: samples are bytes, which may alias anything,
// and without the promise the compiler can keep nothing in registers.
using Samples = const uint8_t* __restrict;

// 8-bit red, green or blue of the 16.16 YCbCr conversion: floor(sum / 65536) in 0..255.
inline uint32_t ycbcrByte(int32_t sum) { return colour::fixedToChannel16(sum) >> 8; }

// Where a kernel puts its pixels: whole ones, or the colour alone in channel slots.
struct RowOut {
  Rgba16* pixels;
  ChannelSlots slots;
};

// Each pixel of from..width by `pixel(x)` into `out`; the loops are apart so that each
// keeps its stores free of the other's.
template <class Pixel>
inline void putEach(size_t from, size_t width, const RowOut& out, Pixel pixel) {
  if (out.pixels) {
    Rgba16* __restrict pixels = out.pixels;
    for (size_t x = from; x < width; ++x) pixels[x] = pixel(x);
    return;
  }
  uint16_t *__restrict red = out.slots.red, *__restrict green = out.slots.green,
                       *__restrict blue = out.slots.blue;
  for (size_t x = from; x < width; ++x) {
    const Rgba16 p = pixel(x);
    red[4 * x] = p.r;
    green[4 * x] = p.g;
    blue[4 * x] = p.b;
  }
}

void greyScalar(Samples y, size_t from, size_t width, const RowOut& out) {
  putEach(from, width, out, [y](size_t x) { return colour::fromGrey8(y[x]); });
}

void lumaChromaScalar(Samples y, Samples cb, Samples cr, size_t from, size_t width,
                      const RowOut& out) {
  putEach(from, width, out,
          [y, cb, cr](size_t x) { return colour::fromLumaChroma(y[x], cb[x], cr[x]); });
}

void rgbScalar(Samples r, Samples g, Samples b, size_t from, size_t width, Rgba16* __restrict out) {
  for (size_t x = from; x < width; ++x) out[x] = colour::fromPremultiplied8(r[x], g[x], b[x], 255);
}

#ifdef __SSE2__
// Eight pixels at a time, in 16-bit lanes. With b = Cb - 128 and r = Cr - 128, a channel
// S / 256 of the 16.16 sums splits into a multiple of 257 Y, whole multiples of b and r,
// and the floor of a small sum over 256 (65793 = 65536 + 257; 91881 = 256 x 358 + 233;
// 116130 = 256 x 453 + 162; -22554 = 256 x -88 - 26; -46802 = 256 x -183 + 46):
//   red   = 257 Y + 358 r + floor((Y + 233 r) / 256)
//   blue  = 257 Y + 453 b + floor((Y + 162 b) / 256)
//   green = 257 Y - 88 b - 183 r + floor((Y - 26 b + 46 r) / 256)
// each held within 0..65535. The lanes hold a channel less 32768, so that signed
// saturation is that hold. Red's and blue's terms beyond 257 Y all have the sign of r or b,
// so adding them one at a time with saturation holds the sum as one add would. Green's
// terms have mixed signs; it is formed as half its value, which fits, and then doubled
// with saturation.
void storePixels(__m128i r, __m128i g, __m128i b, Rgba16* out) {
  const __m128i a = _mm_set1_epi16(-1);
  const __m128i rgLow = _mm_unpacklo_epi16(r, g), rgHigh = _mm_unpackhi_epi16(r, g);
  const __m128i baLow = _mm_unpacklo_epi16(b, a), baHigh = _mm_unpackhi_epi16(b, a);
  __m128i* p = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(p, _mm_unpacklo_epi32(rgLow, baLow));
  _mm_storeu_si128(p + 1, _mm_unpackhi_epi32(rgLow, baLow));
  _mm_storeu_si128(p + 2, _mm_unpacklo_epi32(rgHigh, baHigh));
  _mm_storeu_si128(p + 3, _mm_unpackhi_epi32(rgHigh, baHigh));
}

// Eight values into the alpha-word positions of eight pixels, the other words kept: a
// value repeated to fill a pixel's four words, then masked in.
void storeSlot(__m128i v, uint16_t* slot) {
  const __m128i alphaWords = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i low = _mm_unpacklo_epi16(v, v), high = _mm_unpackhi_epi16(v, v);
  const __m128i spread[4] = {_mm_unpacklo_epi32(low, low), _mm_unpackhi_epi32(low, low),
                             _mm_unpacklo_epi32(high, high), _mm_unpackhi_epi32(high, high)};
  // slot points at pixel 0's alpha word, three words into its pixel.
  __m128i* p = reinterpret_cast<__m128i*>(slot - 3);
  for (int q = 0; q < 4; ++q) {
    const __m128i old = _mm_loadu_si128(p + q);
    _mm_storeu_si128(p + q, _mm_or_si128(_mm_andnot_si128(alphaWords, old),
                                         _mm_and_si128(alphaWords, spread[q])));
  }
}

void store(const RowOut& out, size_t x, __m128i r, __m128i g, __m128i b) {
  if (out.pixels) return storePixels(r, g, b, out.pixels + x);
  storeSlot(r, out.slots.red + 4 * x);
  storeSlot(g, out.slots.green + 4 * x);
  storeSlot(b, out.slots.blue + 4 * x);
}

// A byte b as the 16-bit b * 257.
__m128i times257(const uint8_t* p) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_unpacklo_epi8(v, v);
}

__m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// The three channels of eight pixels, less 32768, from Y and from b and r (Cb and Cr less
// 128) in 16-bit lanes.
inline void lumaChromaChannels(__m128i Y, __m128i B, __m128i R, __m128i& red, __m128i& green,
                               __m128i& blue) {
  const __m128i top = _mm_set1_epi16(int16_t(0x8000));
  const __m128i luma = _mm_xor_si128(_mm_or_si128(Y, _mm_slli_epi16(Y, 8)), top);  // 257 Y
  const __m128i r179 = _mm_mullo_epi16(R, _mm_set1_epi16(179));
  const __m128i redFloor =
      _mm_srai_epi16(_mm_add_epi16(Y, _mm_mullo_epi16(R, _mm_set1_epi16(233))), 8);
  red = _mm_adds_epi16(_mm_adds_epi16(luma, r179), _mm_add_epi16(r179, redFloor));
  const __m128i b151 = _mm_mullo_epi16(B, _mm_set1_epi16(151));
  const __m128i blueFloor =
      _mm_srai_epi16(_mm_add_epi16(Y, _mm_mullo_epi16(B, _mm_set1_epi16(162))), 8);
  blue = _mm_adds_epi16(_mm_adds_epi16(_mm_adds_epi16(luma, b151), b151),
                        _mm_add_epi16(b151, blueFloor));
  // green = 2 half + low: half = 128 Y + floor(odd / 2) - 44 b - 92 r, low = odd & 1,
  // with odd = Y + r + the floor term.
  const __m128i greenFloor = _mm_srai_epi16(
      _mm_add_epi16(Y, _mm_add_epi16(_mm_mullo_epi16(B, _mm_set1_epi16(-26)),
                                     _mm_mullo_epi16(R, _mm_set1_epi16(46)))),
      8);
  const __m128i odd = _mm_add_epi16(_mm_add_epi16(Y, R), greenFloor);
  const __m128i rest = _mm_add_epi16(
      _mm_srai_epi16(odd, 1), _mm_add_epi16(_mm_mullo_epi16(B, _mm_set1_epi16(-44)),
                                            _mm_mullo_epi16(R, _mm_set1_epi16(-92))));
  const __m128i half = _mm_adds_epi16(_mm_sub_epi16(_mm_slli_epi16(Y, 7), _mm_set1_epi16(16384)),
                                      rest);  // half less 16384
  green = _mm_adds_epi16(half, _mm_adds_epi16(half, _mm_and_si128(odd, _mm_set1_epi16(1))));
}

// Returns the number of pixels done: whole groups of eight from `from`.
size_t lumaChromaSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t from,
                      size_t width, const RowOut& out) {
  const __m128i bias = _mm_set1_epi16(128), top = _mm_set1_epi16(int16_t(0x8000));
  size_t x = from;
  for (; x + 8 <= width; x += 8) {
    __m128i red, green, blue;
    lumaChromaChannels(load8(y + x), _mm_sub_epi16(load8(cb + x), bias),
                       _mm_sub_epi16(load8(cr + x), bias), red, green, blue);
    store(out, x, _mm_xor_si128(red, top), _mm_xor_si128(green, top), _mm_xor_si128(blue, top));
  }
  return x;
}
#endif

#if defined(__x86_64__)
// The luma/chroma kernel again for processors with AVX2: the same steps on sixteen pixels,
// eight in each 128-bit half. Unpacking works within halves, so only the final store puts
// the halves' pixels back in order.
//
// Written twice because one source costs speed: a template over the two lane widths cannot
// call the AVX2 intrinsics (clang and GCC refuse to inline target code into a function
// compiled without that target), and the compilers' generic vectors have no saturating
// adds (with 32-bit lanes instead the rule took 5.5 us per 4000-pixel row at AVX2 and 12.4 us
// at SSE2, against 1.7 and 3.0 us for the 32-bit pmaddwd kernels these replace).
#define PIXFORGE_AVX2 [[gnu::target("avx2")]]

PIXFORGE_AVX2 __m256i load16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Each unpack result holds pixels n..n+1 in its low half and n+8..n+9 in its high half.
PIXFORGE_AVX2 void storePixels256(__m256i r, __m256i g, __m256i b, Rgba16* out) {
  const __m256i a = _mm256_set1_epi16(-1);
  const __m256i rgLow = _mm256_unpacklo_epi16(r, g), rgHigh = _mm256_unpackhi_epi16(r, g);
  const __m256i baLow = _mm256_unpacklo_epi16(b, a), baHigh = _mm256_unpackhi_epi16(b, a);
  const __m256i p0 = _mm256_unpacklo_epi32(rgLow, baLow), p2 = _mm256_unpackhi_epi32(rgLow, baLow);
  const __m256i p4 = _mm256_unpacklo_epi32(rgHigh, baHigh), p6 = _mm256_unpackhi_epi32(rgHigh, baHigh);
  __m256i* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p2, 0x20));      // pixels 0..3
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p4, p6, 0x20));  // 4..7
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p2, 0x31));  // 8..11
  _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p4, p6, 0x31));  // 12..15
}

// storeSlot for sixteen values, pixels 0..7 in the low half and 8..15 in the high half.
PIXFORGE_AVX2 void storeSlot256(__m256i v, uint16_t* slot) {
  const __m256i low = _mm256_unpacklo_epi16(v, v);    // 0..3 | 8..11, each twice
  const __m256i high = _mm256_unpackhi_epi16(v, v);   // 4..7 | 12..15
  const __m256i a = _mm256_unpacklo_epi32(low, low);  // 0, 1 | 8, 9, each four times
  const __m256i b = _mm256_unpackhi_epi32(low, low);  // 2, 3 | 10, 11
  const __m256i c = _mm256_unpacklo_epi32(high, high);
  const __m256i d = _mm256_unpackhi_epi32(high, high);
  const __m256i spread[4] = {
      _mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(c, d, 0x20),
      _mm256_permute2x128_si256(a, b, 0x31), _mm256_permute2x128_si256(c, d, 0x31)};
  __m256i* p = reinterpret_cast<__m256i*>(slot - 3);
  for (int q = 0; q < 4; ++q) {
    _mm256_storeu_si256(p + q, _mm256_blend_epi16(_mm256_loadu_si256(p + q), spread[q], 0x88));
  }
}

PIXFORGE_AVX2 void store256(const RowOut& out, size_t x, __m256i r, __m256i g, __m256i b) {
  if (out.pixels) return storePixels256(r, g, b, out.pixels + x);
  storeSlot256(r, out.slots.red + 4 * x);
  storeSlot256(g, out.slots.green + 4 * x);
  storeSlot256(b, out.slots.blue + 4 * x);
}

// lumaChromaChannels for sixteen pixels.
PIXFORGE_AVX2 inline void lumaChromaChannels256(__m256i Y, __m256i B, __m256i R, __m256i& red,
                                                __m256i& green, __m256i& blue) {
  const __m256i top = _mm256_set1_epi16(int16_t(0x8000));
  const __m256i luma = _mm256_xor_si256(_mm256_or_si256(Y, _mm256_slli_epi16(Y, 8)), top);
  const __m256i r179 = _mm256_mullo_epi16(R, _mm256_set1_epi16(179));
  const __m256i redFloor =
      _mm256_srai_epi16(_mm256_add_epi16(Y, _mm256_mullo_epi16(R, _mm256_set1_epi16(233))), 8);
  red = _mm256_adds_epi16(_mm256_adds_epi16(luma, r179), _mm256_add_epi16(r179, redFloor));
  const __m256i b151 = _mm256_mullo_epi16(B, _mm256_set1_epi16(151));
  const __m256i blueFloor =
      _mm256_srai_epi16(_mm256_add_epi16(Y, _mm256_mullo_epi16(B, _mm256_set1_epi16(162))), 8);
  blue = _mm256_adds_epi16(_mm256_adds_epi16(_mm256_adds_epi16(luma, b151), b151),
                           _mm256_add_epi16(b151, blueFloor));
  const __m256i greenFloor = _mm256_srai_epi16(
      _mm256_add_epi16(Y, _mm256_add_epi16(_mm256_mullo_epi16(B, _mm256_set1_epi16(-26)),
                                           _mm256_mullo_epi16(R, _mm256_set1_epi16(46)))),
      8);
  const __m256i odd = _mm256_add_epi16(_mm256_add_epi16(Y, R), greenFloor);
  const __m256i rest = _mm256_add_epi16(
      _mm256_srai_epi16(odd, 1), _mm256_add_epi16(_mm256_mullo_epi16(B, _mm256_set1_epi16(-44)),
                                                  _mm256_mullo_epi16(R, _mm256_set1_epi16(-92))));
  const __m256i half = _mm256_adds_epi16(
      _mm256_sub_epi16(_mm256_slli_epi16(Y, 7), _mm256_set1_epi16(16384)), rest);
  green = _mm256_adds_epi16(
      half, _mm256_adds_epi16(half, _mm256_and_si256(odd, _mm256_set1_epi16(1))));
}

// Returns the number of pixels done: whole groups of sixteen.
PIXFORGE_AVX2 size_t lumaChromaAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                    size_t width, const RowOut& out) {
  const __m256i bias = _mm256_set1_epi16(128), top = _mm256_set1_epi16(int16_t(0x8000));
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i red, green, blue;
    lumaChromaChannels256(load16(y + x), _mm256_sub_epi16(load16(cb + x), bias),
                          _mm256_sub_epi16(load16(cr + x), bias), red, green, blue);
    store256(out, x, _mm256_xor_si256(red, top), _mm256_xor_si256(green, top),
             _mm256_xor_si256(blue, top));
  }
  return x;
}
#endif

}  // namespace

namespace {

void grey(const uint8_t* y, size_t width, const RowOut& out) {
  size_t x = 0;
#ifdef __SSE2__
  for (; x + 8 <= width; x += 8) {
    const __m128i v = times257(y + x);
    store(out, x, v, v, v);
  }
#endif
  greyScalar(y, x, width, out);
}

void lumaChroma(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t width,
                const RowOut& out) {
  size_t x = 0;
#if defined(__x86_64__)
  if (kernelLevel() >= KernelLevel::Avx2) x = lumaChromaAvx2(y, cb, cr, width, out);
#endif
#ifdef __SSE2__
  x = lumaChromaSse2(y, cb, cr, x, width, out);
#endif
  lumaChromaScalar(y, cb, cr, x, width, out);
}

}  // namespace

void greyRow(const uint8_t* y, size_t width, Rgba16* out) { grey(y, width, {out, {}}); }

void greySlots(const uint8_t* y, size_t width, const ChannelSlots& out) {
  grey(y, width, {nullptr, out});
}

void lumaChromaRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t width,
                   Rgba16* out) {
  lumaChroma(y, cb, cr, width, {out, {}});
}

void lumaChromaSlots(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t width,
                     const ChannelSlots& out) {
  lumaChroma(y, cb, cr, width, {nullptr, out});
}

void rgbRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, size_t width, Rgba16* out) {
  size_t x = 0;
#ifdef __SSE2__
  for (; x + 8 <= width; x += 8)
    storePixels(times257(r + x), times257(g + x), times257(b + x), out + x);
#endif
  rgbScalar(r, g, b, x, width, out);
}

void cmykRow(const uint8_t* c, const uint8_t* m, const uint8_t* y, const uint8_t* k, size_t width,
             Rgba16* out) {
  Samples cs = c, ms = m, ys = y, ks = k;
  for (size_t x = 0; x < width; ++x) {
    out[x] = colour::fromCmyk(255u - cs[x], 255u - ms[x], 255u - ys[x], 255u - ks[x]);
  }
}

void ycckRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* k, size_t width,
             Rgba16* out) {
  Samples ys = y, cbs = cb, crs = cr, ks = k;
  for (size_t x = 0; x < width; ++x) {
    const int32_t luma = 65793 * int32_t(ys[x]);
    const int32_t b = int32_t(cbs[x]) - 128, r = int32_t(crs[x]) - 128;
    out[x] = colour::fromCmyk(ycbcrByte(luma + 91881 * r), ycbcrByte(luma - 22554 * b - 46802 * r),
                              ycbcrByte(luma + 116130 * b), 255u - ks[x]);
  }
}

}  // namespace jpeg
