// The row kernels of the JPEG decoder: one row of 8-bit samples, one sample per pixel in
// each plane (the luma/chroma ones may take chroma pairs, below), turned into 16-bit
// premultiplied pixels by the colour rule (colour.h). Each runs the widest code of the
// current kernel level (cpu.h); every level gives the same pixels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pixel.h"

namespace jpeg {

// How a luma/chroma row's chroma planes are held: a sample per pixel, or one per two pixels
// side by side (4:2:2 and 4:2:0 as stored, pixel x taking sample x / 2), which the kernels
// spread themselves rather than have the caller widen the planes first.
enum class Chroma { perPixel, perPair };

void greyRow(const uint8_t* y, size_t width, Rgba16* out);
// The same two rules with the colour written into channel slots (pixel.h), alpha dropped.
void greySlots(const uint8_t* y, size_t width, const ChannelSlots& out);
void lumaChromaSlots(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, Chroma chroma,
                     size_t width, const ChannelSlots& out);
void lumaChromaRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, Chroma chroma,
                   size_t width, Rgba16* out);
void rgbRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, size_t width, Rgba16* out);
// Adobe CMYK as stored: every sample inverted.
void cmykRow(const uint8_t* c, const uint8_t* m, const uint8_t* y, const uint8_t* k, size_t width,
             Rgba16* out);
// Adobe YCCK as stored: C, M, Y from the YCbCr conversion's bytes, K inverted.
void ycckRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* k, size_t width,
             Rgba16* out);

}  // namespace jpeg
