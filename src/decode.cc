/*
 * Picks the decoder by peeking at the first bytes, which stay in the stream for the decoder to
 * read again.
 */
#include "decode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpeg_decoder.h"
#include "png_decoder.h"

namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint8_t kJpegSignature[] = {0xff, 0xd8};

template <size_t N>
bool startsWith(ByteStream& in, const uint8_t (&signature)[N]) {
  uint8_t head[N];
  // A stream shorter than the signature fails the length test, so unfilled bytes of head are not
  // compared.
  return in.peek(head, N) == N && std::memcmp(head, signature, N) == 0;
}

}  // namespace

std::string decodeImage(ByteStream& in, RowSink& sink) {
  if (startsWith(in, kPngSignature)) {
    decodePng(in, sink);
    return "png";
  }
  if (startsWith(in, kJpegSignature)) {
    decodeJpeg(in, sink);
    return "jpeg";
  }
  throw DecodeError("image: unknown format");
}
