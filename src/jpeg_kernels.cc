#include "jpeg_kernels.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
// GCC 12's _mm512_undefined_epi32, behind several AVX-512 intrinsics, initialises a
// variable with itself, which -Wmaybe-uninitialized reports where they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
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

// kPairs: one chroma sample for two pixels side by side (Chroma::perPair).
template <bool kPairs>
void lumaChromaScalar(Samples y, Samples cb, Samples cr, size_t from, size_t width,
                      const RowOut& out) {
  putEach(from, width, out, [y, cb, cr](size_t x) {
    const size_t c = kPairs ? x / 2 : x;
    return colour::fromLumaChroma(y[x], cb[c], cr[c]);
  });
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

// Two chroma samples, each shared by two pixels, per pixel: four samples for eight pixels.
__m128i loadPairs8(const uint8_t* p) {
  uint32_t four;
  std::memcpy(&four, p, sizeof four);
  const __m128i v = _mm_cvtsi32_si128(int(four));
  return _mm_unpacklo_epi8(_mm_unpacklo_epi8(v, v), _mm_setzero_si128());
}

template <bool kPairs>
__m128i chroma8(const uint8_t* c, size_t x) {
  return kPairs ? loadPairs8(c + x / 2) : load8(c + x);
}

// A constant the compiler cannot see into: GCC turns a multiply by a known constant into
// shifts and adds, which cost more than the multiply here (BM_JpegLumaChromaRow 1.75 against
// 2.17 us at avx512, 2.15 against 2.42 at avx2, 3.72 against 4.49 at baseline), and builds
// other constants again at every step (1.47 against 1.56 us at avx512 with all of them held).
inline __m128i opaque(__m128i v) {
  __asm__("" : "+x"(v));
  return v;
}

// The three channels, less 32768, from Y and from b and r (Cb and Cr less 128) in 16-bit
// lanes, as the comment above storePixels has it; P is the intrinsics' prefix, BITS the
// vector width. One text for every width: a template cannot call the wider levels'
// intrinsics (the compilers refuse to inline target code into a function compiled without
// that target), and the compilers' generic vectors have no saturating adds.
#define PIXFORGE_HELD(P, value) opaque(P##_set1_epi16(value))
#define PIXFORGE_LUMA_CHROMA_CHANNELS(P, BITS)                                                     \
  const auto top = PIXFORGE_HELD(P, int16_t(0x8000));                                              \
  const auto luma = P##_xor_si##BITS(P##_or_si##BITS(Y, P##_slli_epi16(Y, 8)), top); /* 257 Y */   \
  const auto r179 = P##_mullo_epi16(R, PIXFORGE_HELD(P, 179));                                     \
  const auto redFloor =                                                                            \
      P##_srai_epi16(P##_add_epi16(Y, P##_mullo_epi16(R, PIXFORGE_HELD(P, 233))), 8);              \
  red = P##_adds_epi16(P##_adds_epi16(luma, r179), P##_add_epi16(r179, redFloor));                 \
  const auto b151 = P##_mullo_epi16(B, PIXFORGE_HELD(P, 151));                                     \
  const auto blueFloor =                                                                           \
      P##_srai_epi16(P##_add_epi16(Y, P##_mullo_epi16(B, PIXFORGE_HELD(P, 162))), 8);              \
  blue = P##_adds_epi16(P##_adds_epi16(P##_adds_epi16(luma, b151), b151),                          \
                        P##_add_epi16(b151, blueFloor));                                           \
  /* green = 2 half + low: half = 128 Y + floor(odd / 2) - 44 b - 92 r, low = odd & 1, */          \
  /* with odd = Y + r + the floor term. */                                                         \
  const auto greenFloor = P##_srai_epi16(                                                          \
      P##_add_epi16(Y, P##_add_epi16(P##_mullo_epi16(B, PIXFORGE_HELD(P, -26)),                    \
                                     P##_mullo_epi16(R, PIXFORGE_HELD(P, 46)))),                   \
      8);                                                                                          \
  const auto odd = P##_add_epi16(P##_add_epi16(Y, R), greenFloor);                                 \
  const auto rest = P##_add_epi16(                                                                 \
      P##_srai_epi16(odd, 1), P##_add_epi16(P##_mullo_epi16(B, PIXFORGE_HELD(P, -44)),             \
                                            P##_mullo_epi16(R, PIXFORGE_HELD(P, -92))));           \
  const auto half = /* half less 16384 */                                                          \
      P##_adds_epi16(P##_sub_epi16(P##_slli_epi16(Y, 7), PIXFORGE_HELD(P, 16384)), rest);          \
  green = P##_adds_epi16(half, P##_adds_epi16(half, P##_and_si##BITS(odd, PIXFORGE_HELD(P, 1))))

inline void lumaChromaChannels(__m128i Y, __m128i B, __m128i R, __m128i& red, __m128i& green,
                               __m128i& blue) {
  PIXFORGE_LUMA_CHROMA_CHANNELS(_mm, 128);
}

// Returns the number of pixels done: whole groups of eight from `from` (even with kPairs).
template <bool kPairs>
size_t lumaChromaSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t from,
                      size_t width, const RowOut& out) {
  const __m128i bias = _mm_set1_epi16(128), top = _mm_set1_epi16(int16_t(0x8000));
  size_t x = from;
  for (; x + 8 <= width; x += 8) {
    __m128i red, green, blue;
    lumaChromaChannels(load8(y + x), _mm_sub_epi16(chroma8<kPairs>(cb, x), bias),
                       _mm_sub_epi16(chroma8<kPairs>(cr, x), bias), red, green, blue);
    store(out, x, _mm_xor_si128(red, top), _mm_xor_si128(green, top), _mm_xor_si128(blue, top));
  }
  return x;
}
#endif

#if defined(__x86_64__)
// The luma/chroma kernel again for processors with AVX2: the same steps on sixteen pixels,
// eight in each 128-bit half. Unpacking works within halves, so only the final store puts
// the halves' pixels back in order.
#define PIXFORGE_AVX2 [[gnu::target("avx2")]]

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i opaque(__m256i v) {
  __asm__("" : "+x"(v));
  return v;
}

PIXFORGE_AVX2 __m256i load16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <bool kPairs>
PIXFORGE_AVX2 __m256i chroma16(const uint8_t* c, size_t x) {
  if (!kPairs) return load16(c + x);
  const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + x / 2));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(eight, eight));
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

PIXFORGE_AVX2 inline void lumaChromaChannels(__m256i Y, __m256i B, __m256i R, __m256i& red,
                                             __m256i& green, __m256i& blue) {
  PIXFORGE_LUMA_CHROMA_CHANNELS(_mm256, 256);
}

// Returns the number of pixels done: whole groups of sixteen.
template <bool kPairs>
PIXFORGE_AVX2 size_t lumaChromaAvx2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                    size_t width, const RowOut& out) {
  const __m256i bias = _mm256_set1_epi16(128), top = _mm256_set1_epi16(int16_t(0x8000));
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i red, green, blue;
    lumaChromaChannels(load16(y + x), _mm256_sub_epi16(chroma16<kPairs>(cb, x), bias),
                       _mm256_sub_epi16(chroma16<kPairs>(cr, x), bias), red, green, blue);
    store256(out, x, _mm256_xor_si256(red, top), _mm256_xor_si256(green, top),
             _mm256_xor_si256(blue, top));
  }
  return x;
}

// The AVX-512 kernels take 32 pixels a step and end a row with masked loads and stores
// rather than narrower code. A vector holds its pixels in an order that lets the stores
// unpack within 128-bit lanes alone, as the narrower ones do, and still write pixels
// 8q..8q+7 with store q: word i of lane j holds pixel 8 (i / 2) + 2 j + i % 2. One word
// permute at each load puts the samples so, and also repeats a chroma sample that two
// pixels share.
#define PIXFORGE_AVX512 [[gnu::target("avx512f,avx512bw,avx512vl,avx512dq")]]
#define PIXFORGE_AVX512_INLINE \
  [[gnu::target("avx512f,avx512bw,avx512vl,avx512dq"), gnu::always_inline]] inline

PIXFORGE_AVX512_INLINE __m512i opaque(__m512i v) {
  __asm__("" : "+v"(v));
  return v;
}

struct LaneOrder {
  uint16_t pixel[32];  // the pixel each word holds
  uint16_t pair[32];   // the chroma sample it takes when two pixels share one
};
constexpr LaneOrder kLaneOrder = [] {
  LaneOrder order{};
  for (int word = 0; word < 32; ++word) {
    const int lane = word / 8, i = word % 8;
    order.pixel[word] = uint16_t(8 * (i / 2) + 2 * lane + i % 2);
    order.pair[word] = uint16_t(order.pixel[word] / 2);
  }
  return order;
}();

struct Orders {
  __m512i pixel, pair;
};

PIXFORGE_AVX512_INLINE Orders laneOrders() {
  return {_mm512_loadu_si512(kLaneOrder.pixel), _mm512_loadu_si512(kLaneOrder.pair)};
}

PIXFORGE_AVX512_INLINE __mmask32 firstBits(size_t count) {
  return count >= 32 ? ~__mmask32(0) : __mmask32((uint32_t(1) << count) - 1);
}

// The first `count` (up to 32) samples from p in lane order, zero past them.
PIXFORGE_AVX512_INLINE __m512i load32(const uint8_t* p, size_t count, const Orders& o) {
  return _mm512_permutexvar_epi16(o.pixel, _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(firstBits(count), p)));
}

template <bool kPairs>
PIXFORGE_AVX512_INLINE __m512i chroma32(const uint8_t* c, size_t x, size_t count, const Orders& o) {
  if (!kPairs) return load32(c + x, count, o);
  const __m128i sixteen = _mm_maskz_loadu_epi8(firstBits((count + 1) / 2), c + x / 2);
  return _mm512_permutexvar_epi16(o.pair, _mm512_castsi256_si512(_mm256_cvtepu8_epi16(sixteen)));
}

// The words of store q (pixels 8q..8q+7, four words each) that fall among `count` pixels.
PIXFORGE_AVX512_INLINE __mmask32 storeBits(size_t count, size_t q) {
  const size_t pixels = count <= 8 * q ? 0 : std::min<size_t>(count - 8 * q, 8);
  return pixels == 8 ? ~__mmask32(0) : __mmask32((uint32_t(1) << (4 * pixels)) - 1);
}

PIXFORGE_AVX512_INLINE void storePixels512(__m512i r, __m512i g, __m512i b, Rgba16* out,
                                           size_t count) {
  const __m512i a = _mm512_set1_epi16(-1);
  const __m512i rgLow = _mm512_unpacklo_epi16(r, g), rgHigh = _mm512_unpackhi_epi16(r, g);
  const __m512i baLow = _mm512_unpacklo_epi16(b, a), baHigh = _mm512_unpackhi_epi16(b, a);
  const __m512i quarters[4] = {
      _mm512_unpacklo_epi32(rgLow, baLow), _mm512_unpackhi_epi32(rgLow, baLow),
      _mm512_unpacklo_epi32(rgHigh, baHigh), _mm512_unpackhi_epi32(rgHigh, baHigh)};
  for (size_t q = 0; q < 4; ++q) {
    if (count >= 32) {
      _mm512_storeu_si512(out + 8 * q, quarters[q]);
    } else {
      _mm512_mask_storeu_epi16(out + 8 * q, storeBits(count, q), quarters[q]);
    }
  }
}

// Store q takes words 2q and 2q + 1 of each lane (pixels 8q + 2 lane and the next) to the
// first word of each half lane, which a masked store at the slot puts in the pixels' alpha
// words alone: nothing else in the planes is read or written.
PIXFORGE_AVX512_INLINE void storeSlot512(__m512i v, uint16_t* slot, size_t count) {
  for (size_t q = 0; q < 4; ++q) {
    const char w = char(4 * q);
    const __m512i spread = _mm512_shuffle_epi8(
        v, _mm512_broadcast_i32x4(_mm_setr_epi8(w, char(w + 1), -1, -1, -1, -1, -1, -1,
                                                char(w + 2), char(w + 3), -1, -1, -1, -1, -1, -1)));
    _mm512_mask_storeu_epi16(slot + 32 * q, storeBits(count, q) & 0x11111111u, spread);
  }
}

PIXFORGE_AVX512_INLINE void store512(const RowOut& out, size_t x, size_t count, __m512i r,
                                     __m512i g, __m512i b) {
  if (out.pixels) return storePixels512(r, g, b, out.pixels + x, count);
  storeSlot512(r, out.slots.red + 4 * x, count);
  storeSlot512(g, out.slots.green + 4 * x, count);
  storeSlot512(b, out.slots.blue + 4 * x, count);
}

PIXFORGE_AVX512_INLINE void lumaChromaChannels(__m512i Y, __m512i B, __m512i R, __m512i& red,
                                               __m512i& green, __m512i& blue) {
  PIXFORGE_LUMA_CHROMA_CHANNELS(_mm512, 512);
}

// Pixels x..x+count-1, count at most 32.
template <bool kPairs>
PIXFORGE_AVX512_INLINE void lumaChroma32(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                         size_t x, size_t count, const RowOut& out,
                                         const Orders& o) {
  const __m512i bias = opaque(_mm512_set1_epi16(128));
  const __m512i top = opaque(_mm512_set1_epi16(int16_t(0x8000)));
  __m512i red, green, blue;
  lumaChromaChannels(load32(y + x, count, o),
                     _mm512_sub_epi16(chroma32<kPairs>(cb, x, count, o), bias),
                     _mm512_sub_epi16(chroma32<kPairs>(cr, x, count, o), bias), red, green, blue);
  store512(out, x, count, _mm512_xor_si512(red, top), _mm512_xor_si512(green, top),
           _mm512_xor_si512(blue, top));
}

// The whole row.
template <bool kPairs>
PIXFORGE_AVX512 void lumaChromaAvx512(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                      size_t width, const RowOut& out) {
  const Orders o = laneOrders();
  size_t x = 0;
  for (; x + 32 <= width; x += 32) lumaChroma32<kPairs>(y, cb, cr, x, 32, out, o);
  if (x < width) lumaChroma32<kPairs>(y, cb, cr, x, width - x, out, o);
}

PIXFORGE_AVX512_INLINE void grey32(const uint8_t* y, size_t x, size_t count, const RowOut& out,
                                   const Orders& o) {
  const __m512i v = load32(y + x, count, o);
  const __m512i v257 = _mm512_or_si512(v, _mm512_slli_epi16(v, 8));
  store512(out, x, count, v257, v257, v257);
}

PIXFORGE_AVX512 void greyAvx512(const uint8_t* y, size_t width, const RowOut& out) {
  const Orders o = laneOrders();
  size_t x = 0;
  for (; x + 32 <= width; x += 32) grey32(y, x, 32, out, o);
  if (x < width) grey32(y, x, width - x, out, o);
}
#endif

}  // namespace

namespace {

void grey(const uint8_t* y, size_t width, const RowOut& out) {
  size_t x = 0;
#if defined(__x86_64__)
  if (kernelLevel() >= KernelLevel::Avx512) return greyAvx512(y, width, out);
#endif
#ifdef __SSE2__
  for (; x + 8 <= width; x += 8) {
    const __m128i v = times257(y + x);
    store(out, x, v, v, v);
  }
#endif
  greyScalar(y, x, width, out);
}

template <bool kPairs>
void lumaChromaAt(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t width,
                  const RowOut& out) {
  size_t x = 0;
#if defined(__x86_64__)
  if (kernelLevel() >= KernelLevel::Avx512) return lumaChromaAvx512<kPairs>(y, cb, cr, width, out);
  if (kernelLevel() >= KernelLevel::Avx2) x = lumaChromaAvx2<kPairs>(y, cb, cr, width, out);
#endif
#ifdef __SSE2__
  x = lumaChromaSse2<kPairs>(y, cb, cr, x, width, out);
#endif
  lumaChromaScalar<kPairs>(y, cb, cr, x, width, out);
}

void lumaChroma(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, Chroma chroma,
                size_t width, const RowOut& out) {
  if (chroma == Chroma::perPair) return lumaChromaAt<true>(y, cb, cr, width, out);
  lumaChromaAt<false>(y, cb, cr, width, out);
}

}  // namespace

void greyRow(const uint8_t* y, size_t width, Rgba16* out) { grey(y, width, {out, {}}); }

void greySlots(const uint8_t* y, size_t width, const ChannelSlots& out) {
  grey(y, width, {nullptr, out});
}

void lumaChromaRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, Chroma chroma,
                   size_t width, Rgba16* out) {
  lumaChroma(y, cb, cr, chroma, width, {out, {}});
}

void lumaChromaSlots(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, Chroma chroma,
                     size_t width, const ChannelSlots& out) {
  lumaChroma(y, cb, cr, chroma, width, {nullptr, out});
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
