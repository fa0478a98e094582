// Draws the inputs of bench/compare.sh into a directory:
//   baseline.jpg     4000x3000 baseline JPEG, YCbCr 4:2:0, quality 90
//   progressive.jpg  the same picture as a progressive JPEG
//   progressive-6000x4000.jpg  the picture at 6000x4000, progressive: the largest
//                    coefficient buffer
//   photo444.jpg     1920x1080 baseline JPEG, YCbCr 4:4:4, quality 90
//   photo.png        1920x1080 truecolour PNG, 8 bits per sample
//   large.png        the same picture at 4000x3000, for the PNG road's peak memory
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

#include "../tools/image_files.h"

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

void writePhotoJpeg(const std::string& path, int width, int height, bool progressive,
                    bool fullChroma = false) {
  image_files::writeJpeg(
      path, width, height, progressive,
      [&](int y, std::vector<uint8_t>& row) { photoRow(width, height, y, row); }, fullChroma);
}

void writePhotoPng(const std::string& path, int width, int height) {
  std::vector<uint8_t> samples, row;
  samples.reserve(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    photoRow(width, height, y, row);
    samples.insert(samples.end(), row.begin(), row.end());
  }
  image_files::writePng(path, width, height, SPNG_COLOR_TYPE_TRUECOLOR, samples);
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
  image_files::writePng(path, width, height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, samples);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  writePhotoJpeg(dir + "/baseline.jpg", 4000, 3000, false);
  writePhotoJpeg(dir + "/progressive.jpg", 4000, 3000, true);
  writePhotoJpeg(dir + "/progressive-6000x4000.jpg", 6000, 4000, true);
  writePhotoJpeg(dir + "/photo444.jpg", 1920, 1080, false, true);
  writePhotoPng(dir + "/photo.png", 1920, 1080);
  writePhotoPng(dir + "/large.png", 4000, 3000);
  writeLogoPng(dir + "/logo.png", 320, 240);
  return 0;
}
