// The PNG decoder. Its lower layer, decodeSamples, reads the container, inflates and
// unfilters the image data and hands over rows in the file's own sample layout
// (png_samples.h); the tests compare that layer with the reference library. decodePng is
// that layer with the colour rule (png_colour.h) on top.
#pragma once
#include "byte_stream.h"
#include "pixel.h"
#include "png_samples.h"

namespace png {

// Decodes one PNG from `in` (signature included). Returns only once the whole file up to
// the end of IEND checked out; failures throw DecodeError.
void decodeSamples(ByteStream& in, SampleSink& sink);

}  // namespace png

// Reads one PNG image from `in` as byte_stream.h describes every decoder.
void decodePng(ByteStream& in, RowSink& sink);
