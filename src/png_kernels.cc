#include "png_kernels.h"

#include <cstring>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "colour.h"
#include "cpu.h"

namespace png_kernels {

namespace {

uint8_t paethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// The first pixel has no left neighbour (a = c = 0) and its own loop, so the others need
// no test.
void paethScalar(uint8_t* row, const uint8_t* previous, size_t length, unsigned bpp) {
  size_t i = 0;
  for (; i < bpp && i < length; ++i) row[i] = uint8_t(row[i] + previous[i]);
  for (; i < length; ++i) {
    row[i] = uint8_t(row[i] + paethPredictor(row[i - bpp], previous[i], previous[i - bpp]));
  }
}

#if defined(__x86_64__)
// SSE2, one pixel per step: each pixel needs its left neighbour decoded first, so the
// lanes run over one pixel's bytes. Loads and stores take 4 or 8 bytes.
__m128i loadPixel(const uint8_t* p, unsigned bpp) {
  if (bpp <= 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  }
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

void storePixel(uint8_t* p, __m128i v, unsigned bpp) {
  if (bpp <= 4) {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

__m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

__m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Each pixel's filtered bytes are loaded before the previous pixel is stored. So the lanes
// beyond `bpp` need no mask: they hold the next pixel's bytes plus something, stored and
// then overwritten by that pixel, or stored into the slack after the last one. Each lane
// depends on its own lane only, so the pixel's bytes are exact, and the chain from one
// pixel to the next is shorter.
template <typename Step>
void eachPixel(uint8_t* row, const uint8_t* previous, size_t length, unsigned bpp, Step step) {
  __m128i x = loadPixel(row, bpp);
  for (size_t i = 0; i < length; i += bpp) {
    const __m128i next = loadPixel(row + i + bpp, bpp);  // within the slack at the end
    storePixel(row + i, step(x, loadPixel(previous + i, bpp)), bpp);
    x = next;
  }
}

// The chain from one pixel to the next runs through a only, so what needs b and c alone
// is off it: pa, b - 2c and its negation, the sums x + b and x + c. From a: pb and pc,
// each |v| as max(v, -v) of two differences taken side by side, then two selects among the
// three sums: b over a where pb < pa, then c over that where pc < min(pa, pb), which is the
// standard's order of ties. SSE2 only, so that the AVX2 step inlines it too.
struct Paeth {
  struct Terms {
    __m128i b, xa, xb, xc, bOverA, cOverAOrB;
  };

  Terms terms(__m128i filtered, __m128i above) const {
    const __m128i zero = _mm_setzero_si128();
    Terms t;
    t.b = _mm_unpacklo_epi8(above, zero);
    t.xa = _mm_unpacklo_epi8(_mm_add_epi8(filtered, aBytes), zero);
    t.xb = _mm_unpacklo_epi8(_mm_add_epi8(filtered, above), zero);
    t.xc = _mm_unpacklo_epi8(_mm_add_epi8(filtered, cBytes), zero);
    const __m128i bMinusC = _mm_sub_epi16(t.b, c);
    const __m128i pa = abs16(bMinusC);
    const __m128i k = _mm_sub_epi16(bMinusC, c), minusK = _mm_sub_epi16(c, bMinusC);
    const __m128i pb = _mm_max_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(c, a));
    const __m128i pc = _mm_max_epi16(_mm_add_epi16(a, k), _mm_sub_epi16(minusK, a));
    t.bOverA = _mm_cmpgt_epi16(pa, pb);
    t.cOverAOrB = _mm_cmpgt_epi16(_mm_min_epi16(pa, pb), pc);
    return t;
  }

  // Takes the pixel just decoded as the next one's left neighbour; returns its bytes.
  __m128i advance(const Terms& t, __m128i decoded, __m128i above) {
    a = decoded;
    aBytes = _mm_packus_epi16(a, a);
    c = t.b;
    cBytes = above;
    return aBytes;
  }

  __m128i a = _mm_setzero_si128(), aBytes = a, c = a, cBytes = a;
};

void paethSse2(uint8_t* row, const uint8_t* previous, size_t length, unsigned bpp) {
  Paeth paeth;
  eachPixel(row, previous, length, bpp, [&](__m128i filtered, __m128i above) {
    const Paeth::Terms t = paeth.terms(filtered, above);
    const __m128i aOrB = select(t.bOverA, t.xb, t.xa);
    return paeth.advance(t, select(t.cOverAOrB, t.xc, aOrB), above);
  });
}

// The same with one-instruction selects: a third less time per pixel. eachPixel's loop is
// written out, since a lambda would not take this function's target.
__attribute__((target("avx2"))) void paethAvx2(uint8_t* row, const uint8_t* previous,
                                               size_t length, unsigned bpp) {
  Paeth paeth;
  __m128i filtered = loadPixel(row, bpp);
  for (size_t i = 0; i < length; i += bpp) {
    const __m128i next = loadPixel(row + i + bpp, bpp), above = loadPixel(previous + i, bpp);
    const Paeth::Terms t = paeth.terms(filtered, above);
    const __m128i aOrB = _mm_blendv_epi8(t.xa, t.xb, t.bOverA);
    storePixel(row + i, paeth.advance(t, _mm_blendv_epi8(aOrB, t.xc, t.cOverAOrB), above), bpp);
    filtered = next;
  }
}

void averageSse2(uint8_t* row, const uint8_t* previous, size_t length, unsigned bpp) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  eachPixel(row, previous, length, bpp, [&](__m128i x, __m128i b) {
    // _mm_avg_epu8 rounds up, the filter down: the odd sums get 1 back.
    const __m128i roundedUp = _mm_add_epi8(x, _mm_avg_epu8(a, b));
    a = _mm_sub_epi8(roundedUp, _mm_and_si128(_mm_xor_si128(a, b), one));
    return a;
  });
}

void subSse2(uint8_t* row, const uint8_t* previous, size_t length, unsigned bpp) {
  __m128i a = _mm_setzero_si128();
  eachPixel(row, previous, length, bpp, [&](__m128i x, __m128i) {
    a = _mm_add_epi8(x, a);
    return a;
  });
}

bool vectorPixel(unsigned bpp) { return bpp == 3 || bpp == 4 || bpp == 6 || bpp == 8; }

// 8-bit truecolour: one byte shuffle makes two pixels of the byte twice and alpha 65535.
// Returns the pixels done; the 16-byte loads take 4 bytes beyond four pixels, so they stop
// while those are still in the row.
__attribute__((target("ssse3"))) uint32_t rgb8Ssse3(const uint8_t* in, uint32_t width,
                                                    Rgba16* out) {
  const __m128i first = _mm_setr_epi8(0, 0, 1, 1, 2, 2, -1, -1, 3, 3, 4, 4, 5, 5, -1, -1);
  const __m128i second = _mm_setr_epi8(6, 6, 7, 7, 8, 8, -1, -1, 9, 9, 10, 10, 11, 11, -1, -1);
  const __m128i alpha = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
  uint32_t x = 0;
  for (; x + 6 <= width; x += 4, in += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i* o = reinterpret_cast<__m128i*>(out + x);
    _mm_storeu_si128(o, _mm_or_si128(_mm_shuffle_epi8(v, first), alpha));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_shuffle_epi8(v, second), alpha));
  }
  return x;
}

// Non-premultiplied 8-bit samples by the colour rule, v x 257 x a / 255 exactly, in 16-bit
// lanes: with p = v x a (at most 65025), that is p + 2p / 255, and 2p / 255 is 2q plus one
// where the remainder r of q = p / 255 is 128 or more. q comes from a multiply-high by
// 0x8081 and a shift (exact for every p below 65536). An alpha lane has multiplier 255,
// which makes it a x 257.
__m128i straight8(__m128i samples, __m128i multipliers) {
  const __m128i p = _mm_mullo_epi16(samples, multipliers);
  const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(p, _mm_set1_epi16(int16_t(0x8081))), 7);
  const __m128i r = _mm_sub_epi16(p, _mm_mullo_epi16(q, _mm_set1_epi16(255)));
  return _mm_add_epi16(_mm_add_epi16(p, _mm_add_epi16(q, q)), _mm_srli_epi16(r, 7));
}

// Each lane's own pixel's alpha in lanes 0 to 2 and 255 in lane 3, for two pixels of 16-bit
// samples whose alpha is lane 3.
__m128i alphaMultipliers(__m128i pixels) {
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xff), 0xff);
  return _mm_max_epi16(alpha, _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255));
}

uint32_t rgba8Sse2(const uint8_t* in, uint32_t width, Rgba16* out) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4, in += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i first = _mm_unpacklo_epi8(v, zero), second = _mm_unpackhi_epi8(v, zero);
    __m128i* o = reinterpret_cast<__m128i*>(out + x);
    _mm_storeu_si128(o, straight8(first, alphaMultipliers(first)));
    _mm_storeu_si128(o + 1, straight8(second, alphaMultipliers(second)));
  }
  return x;
}

uint32_t greyAlpha8Sse2(const uint8_t* in, uint32_t width, Rgba16* out) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4, in += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    const __m128i v = _mm_unpacklo_epi8(bytes, zero);
    // (y0, a0, y1, a1, ...) to (y0, a0, y0, a0, y1, a1, y1, a1) to (y0, y0, y0, a0, ...).
    const auto expand = [](__m128i pairs) {
      return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pairs, 0x40), 0x40);
    };
    const __m128i first = expand(_mm_unpacklo_epi32(v, v));
    const __m128i second = expand(_mm_unpackhi_epi32(v, v));
    __m128i* o = reinterpret_cast<__m128i*>(out + x);
    _mm_storeu_si128(o, straight8(first, alphaMultipliers(first)));
    _mm_storeu_si128(o + 1, straight8(second, alphaMultipliers(second)));
  }
  return x;
}
#endif

}  // namespace

void unfilterScalar(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t length,
                    unsigned bpp) {
  switch (filter) {
    case kSub:
      for (size_t i = bpp; i < length; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      return;
    case kUp:
      for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + previous[i]);
      return;
    case kAverage: {
      size_t i = 0;
      for (; i < bpp && i < length; ++i) row[i] = uint8_t(row[i] + previous[i] / 2);
      for (; i < length; ++i) row[i] = uint8_t(row[i] + (row[i - bpp] + previous[i]) / 2);
      return;
    }
    case kPaeth: return paethScalar(row, previous, length, bpp);
    default: return;
  }
}

void unfilter(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t length, unsigned bpp) {
#if defined(__x86_64__)
  // x86-64's baseline has SSE2, which is all these need; Paeth gains from AVX2's selects.
  if (vectorPixel(bpp)) {
    switch (filter) {
      case kSub: return subSse2(row, previous, length, bpp);
      case kAverage: return averageSse2(row, previous, length, bpp);
      case kPaeth:
        if (kernelLevel() >= KernelLevel::Avx2) return paethAvx2(row, previous, length, bpp);
        return paethSse2(row, previous, length, bpp);
      default: break;
    }
  }
#endif
  unfilterScalar(filter, row, previous, length, bpp);
}

void rgb8ToRgba16(const uint8_t* in, uint32_t width, Rgba16* out) {
  uint32_t x = 0;
#if defined(__x86_64__)
  if (kernelLevel() >= KernelLevel::Ssse3) x = rgb8Ssse3(in, width, out);
  in += 3 * size_t(x);
#endif
  for (; x < width; ++x, in += 3) out[x] = colour::fromPremultiplied8(in[0], in[1], in[2], 255);
}

void rgba8ToRgba16(const uint8_t* in, uint32_t width, Rgba16* out) {
  uint32_t x = 0;
#if defined(__x86_64__)
  x = rgba8Sse2(in, width, out);
  in += 4 * size_t(x);
#endif
  for (; x < width; ++x, in += 4) out[x] = colour::fromStraight8(in[0], in[1], in[2], in[3]);
}

void greyAlpha8ToRgba16(const uint8_t* in, uint32_t width, Rgba16* out) {
  uint32_t x = 0;
#if defined(__x86_64__)
  x = greyAlpha8Sse2(in, width, out);
  in += 2 * size_t(x);
#endif
  for (; x < width; ++x, in += 2) out[x] = colour::fromStraight8(in[0], in[0], in[0], in[1]);
}

}  // namespace png_kernels
