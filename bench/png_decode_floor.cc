// The floor of a PNG miss in bench/compare.sh: pixforge's own PNG decoder, colour rule
// included, into a sink that drops every row. What a miss takes beyond this is scaling,
// panel text and files.
//   png_decode_floor FILE.png
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "byte_stream.h"
#include "png_decoder.h"

namespace {

class NullSink : public RowSink {
 public:
  void begin(int32_t, int32_t, bool) override {}
  void row(const Rgba16* pixels) override { checksum_ += pixels[0].r; }
  void end() override {}
  unsigned checksum() const { return checksum_; }

 private:
  unsigned checksum_ = 0;  // keeps the rows observably used
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  NullSink sink;
  try {
    ByteStream in(fd, argv[1]);
    decodePng(in, sink);
  } catch (const DecodeError& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
  close(fd);
  return sink.checksum() == 0xffffffffu ? 3 : 0;
}
