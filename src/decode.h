// Image decoding as a run asks for it: the format recognised by the first bytes, then the
// matching decoder (png_decoder.h, jpeg_decoder.h).
#pragma once
#include <string>

#include "byte_stream.h"
#include "pixel.h"

// Decodes one image from `in` with the decoder its first bytes call for, as byte_stream.h
// describes every decoder. Returns the format name ("png" or "jpeg"); a file of neither
// throws DecodeError("image: unknown format").
std::string decodeImage(ByteStream& in, RowSink& sink);
