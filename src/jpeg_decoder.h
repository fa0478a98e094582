// The JPEG decoder: libjpeg-turbo's entropy decoding and inverse DCT, the colour models,
// chroma placement and colour rule decided here (src/jpeg_decoder.cc).
#pragma once
#include "byte_stream.h"
#include "pixel.h"

// Reads one JPEG image from `in` as byte_stream.h describes every decoder.
void decodeJpeg(ByteStream& in, RowSink& sink);
