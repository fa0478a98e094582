// The PNG decoder's row kernels: undoing the scanline filters, and 8-bit truecolour and
// grey-alpha rows to Rgba16. Each picks its code by kernelLevel() (src/cpu.h); every level
// gives the bytes of the scalar reference below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pixel.h"

namespace png_kernels {

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Bytes a row buffer must have readable and writable past its last byte: the vector
// kernels load and store whole words around a pixel of 3 or 6 bytes.
inline constexpr size_t kRowSlack = 16;

// Undoes `filter` (0 to 4) on the `length` bytes of `row`, in place. `previous` is the
// previous row already unfiltered (all zero for the first row of an image or pass); `bpp` is
// the bytes per complete pixel, rounded up to 1 (1 to 8). Both buffers have kRowSlack bytes
// after `length`; those of `row` may be overwritten.
void unfilter(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t length, unsigned bpp);

// The reference: byte by byte as the PNG standard writes it; no slack needed.
void unfilterScalar(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t length,
                    unsigned bpp);

// 8-bit RGB without tRNS to Rgba16 by the colour rule (each sample b becomes b x 257,
// alpha 65535).
void rgb8ToRgba16(const uint8_t* in, uint32_t width, Rgba16* out);

// 8-bit RGBA and grey with alpha, not premultiplied, to Rgba16 by the colour rule
// (colour::fromStraight8). No slack needed.
void rgba8ToRgba16(const uint8_t* in, uint32_t width, Rgba16* out);
void greyAlpha8ToRgba16(const uint8_t* in, uint32_t width, Rgba16* out);

}  // namespace png_kernels
