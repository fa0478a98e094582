#include "decode.h"

void decodePng(ByteStream&, RowSink&) { throw DecodeError("png: unsupported feature: not yet"); }
