#include "decode.h"

void decodeJpeg(ByteStream&, RowSink&) { throw DecodeError("unsupported JPEG feature: not yet"); }
