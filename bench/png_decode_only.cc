// The libspng peer of bench/compare.sh's PNG rows: reads the whole file and decodes it to
// 8-bit RGBA with spng_decode_image, as a program that only wants the pixels would.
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
  std::vector<unsigned char> bytes;
  unsigned char block[1 << 16];
  for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.insert(bytes.end(), block, block + n);
  }
  std::fclose(file);
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  size_t imageSize = 0;
  int err = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &imageSize);
  std::vector<unsigned char> image;
  if (!err) image.resize(imageSize);
  if (!err) err = spng_decode_image(ctx, image.data(), image.size(), SPNG_FMT_RGBA8, 0);
  spng_ctx_free(ctx);
  if (err) {
    std::fprintf(stderr, "%s: %s\n", argv[1], spng_strerror(err));
    return 1;
  }
  return image[0] == 0 && image.back() == 1 ? 3 : 0;  // keeps the pixels observably used
}
