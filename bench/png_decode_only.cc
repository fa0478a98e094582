// The PNG floor of bench/compare.sh: decodes a PNG with libspng row by row, in the file's
// own sample format, and discards the rows. Whatever pixforge does on top of this (colour
// rule, scaling, panel text, writing) is its overhead over the decoder.
//   png_decode_only FILE.png
#include <cstdio>
#include <vector>

#include <spng.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
    return 2;
  }
  FILE* file = std::fopen(argv[1], "rb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_file(ctx, file);
  size_t imageSize = 0;
  int err = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &imageSize);
  spng_ihdr ihdr;
  if (!err) err = spng_get_ihdr(ctx, &ihdr);
  if (!err) err = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
  std::vector<unsigned char> row;
  if (!err) row.resize(imageSize / ihdr.height);
  unsigned checksum = 0;  // keeps the rows observably used
  while (!err) {
    err = spng_decode_row(ctx, row.data(), row.size());
    if (err == 0 || err == SPNG_EOI) checksum += row[0];
  }
  spng_ctx_free(ctx);
  std::fclose(file);
  if (err != SPNG_EOI) {
    std::fprintf(stderr, "%s: %s\n", argv[1], spng_strerror(err));
    return 1;
  }
  return checksum == 0xffffffffu ? 3 : 0;
}
