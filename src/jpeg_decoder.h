// The JPEG decoder: libjpeg-turbo's entropy decoding and inverse DCT, the colour models,
// chroma placement and colour rule decided here (src/jpeg_decoder.cc).
#pragma once
#include "decode.h"

// Reads one JPEG image from `in` as decode.h describes every decoder.
void decodeJpeg(ByteStream& in, RowSink& sink);
