// Draws the inputs of bench/compare.sh into a directory:
//   baseline.jpg     4000x3000 baseline JPEG, YCbCr 4:2:0, quality 90
//   progressive.jpg  the same picture as a progressive JPEG
//   photo.png        1920x1080 truecolour PNG, 8 bits per sample
//   logo.png         320x240 truecolour-with-alpha PNG: flat shapes on a transparent ground
// The photos are smooth colour fields with fine grain, so that the entropy decoders and
// inflate see about as much work per pixel as in a real photograph (a flat picture would
// decode unrealistically fast).
//   make_bench_inputs DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>  // needs <cstdio> first
#include <spng.h>

namespace {

uint8_t toByte(double x) { return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, x)))); }

// A cheap, reproducible per-pixel hash in -1..1 for the grain.
double grain(uint32_t x, uint32_t y, uint32_t channel) {
  uint32_t h = x * 0x9e3779b1u ^ y * 0x85ebca77u ^ channel * 0xc2b2ae3du;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  return double(h & 0xffff) / 32767.5 - 1.0;
}

// One row of the photo, interleaved RGB.
void photoRow(int width, int height, int y, std::vector<uint8_t>& rgb) {
  rgb.resize(size_t(width) * 3);
  const double v = (y + 0.5) / height;
  for (int x = 0; x < width; ++x) {
    const double u = (x + 0.5) / width;
    const double hills = std::sin(u * 7.0 + std::cos(v * 5.0) * 2.0) * std::cos(v * 9.0 - u * 3.0);
    const double base[3] = {120 + 90 * hills + 40 * v, 110 + 70 * std::sin(u * 13.0 + v * 4.0),
                            100 + 80 * std::cos(v * 11.0 - hills)};
    for (int c = 0; c < 3; ++c) {
      rgb[size_t(x) * 3 + size_t(c)] = toByte(base[c] + 8 * grain(uint32_t(x), uint32_t(y), uint32_t(c)));
    }
  }
}

FILE* openOrDie(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return file;
}

void writeJpeg(const std::string& path, int width, int height, bool progressive) {
  FILE* file = openOrDie(path);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // YCbCr 4:2:0 with a JFIF marker, baseline Huffman tables
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row;
  while (cinfo.next_scanline < cinfo.image_height) {
    photoRow(width, height, int(cinfo.next_scanline), row);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

void writePng(const std::string& path, int width, int height, uint8_t colourType,
              const std::vector<uint8_t>& samples) {
  FILE* file = openOrDie(path);
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_ihdr ihdr = {};
  ihdr.width = uint32_t(width);
  ihdr.height = uint32_t(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = colourType;
  spng_set_ihdr(ctx, &ihdr);
  spng_set_png_file(ctx, file);
  int err = spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  std::fclose(file);
  if (err) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), spng_strerror(err));
    std::exit(1);
  }
}

void writePhotoPng(const std::string& path, int width, int height) {
  std::vector<uint8_t> samples, row;
  for (int y = 0; y < height; ++y) {
    photoRow(width, height, y, row);
    samples.insert(samples.end(), row.begin(), row.end());
  }
  writePng(path, width, height, SPNG_COLOR_TYPE_TRUECOLOR, samples);
}

// A ring and a bar with soft edges on a transparent ground, as a logo would be.
void writeLogoPng(const std::string& path, int width, int height) {
  std::vector<uint8_t> samples;
  samples.reserve(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width, v = (y + 0.5) / height;
      const double ring = 1 - std::fabs(std::hypot(u - 0.35, (v - 0.5) * 0.75) - 0.22) / 0.05;
      const double bar = std::fmin(0.04 - std::fabs(v - 0.5), 0.3 - std::fabs(u - 0.7)) / 0.01;
      const double alpha = std::fmax(0.0, std::fmin(1.0, std::fmax(ring, bar)));
      samples.insert(samples.end(), {toByte(30 + 200 * u), toByte(60 + 150 * v),
                                     toByte(200 - 120 * u), toByte(255 * alpha)});
    }
  }
  writePng(path, width, height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, samples);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  writeJpeg(dir + "/baseline.jpg", 4000, 3000, false);
  writeJpeg(dir + "/progressive.jpg", 4000, 3000, true);
  writePhotoPng(dir + "/photo.png", 1920, 1080);
  writeLogoPng(dir + "/logo.png", 320, 240);
  return 0;
}
