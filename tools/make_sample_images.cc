// Draws the shipped sample logos into a directory: zorvik (PNG with transparency, plus its
// predefined 240x135 variant), marendal (opaque PNG) and quenta (JPEG).
//   make_sample_images DIR
#include <cmath>
#include <string>
#include <vector>

#include "image_files.h"

namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

using Painter = Rgba (*)(double u, double v);  // u, v in [0, 1)

uint8_t toByte(double x) { return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, x)))); }

// A diamond outline around a dot, on a transparent ground with soft edges.
Rgba zorvik(double u, double v) {
  double dx = std::fabs(u - 0.5) * 1.6, dy = std::fabs(v - 0.5);
  double diamond = 1 - std::fabs(dx + dy - 0.38) / 0.07;
  double dot = 1 - (std::hypot(dx, dy) - 0.1) / 0.03;
  double alpha = std::fmax(0.0, std::fmin(1.0, std::fmax(diamond, dot)));
  return {toByte(40 + 200 * u), toByte(90 + 120 * v), toByte(220 - 150 * u), toByte(255 * alpha)};
}

// Opaque diagonal stripes in two colours over a vertical gradient.
Rgba marendal(double u, double v) {
  bool stripe = std::fmod((u + v) * 6, 1.0) < 0.5;
  return {toByte(stripe ? 250 : 30 + 100 * v), toByte(stripe ? 180 : 60),
          toByte(stripe ? 40 : 120 + 120 * v), 255};
}

// Concentric colour bands, for the JPEG sample.
Rgba quenta(double u, double v) {
  double d = std::hypot(u - 0.4, v - 0.6);
  return {toByte(128 + 127 * std::sin(d * 18)), toByte(128 + 127 * std::sin(d * 18 + 2)),
          toByte(128 + 127 * std::sin(d * 18 + 4)), 255};
}

std::vector<Rgba> paint(Painter painter, int width, int height) {
  std::vector<Rgba> pixels;
  pixels.reserve(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.push_back(painter((x + 0.5) / width, (y + 0.5) / height));
  }
  return pixels;
}

void writePng(const std::string& path, Painter painter, int width, int height, bool alpha) {
  std::vector<uint8_t> samples;
  for (const Rgba& p : paint(painter, width, height)) {
    samples.insert(samples.end(), {p.r, p.g, p.b});
    if (alpha) samples.push_back(p.a);
  }
  image_files::writePng(path, width, height,
                        alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR, samples);
}

void writeJpeg(const std::string& path, Painter painter, int width, int height) {
  const std::vector<Rgba> pixels = paint(painter, width, height);
  image_files::writeJpeg(path, width, height, false, [&](int y, std::vector<uint8_t>& row) {
    const Rgba* src = &pixels[size_t(y) * size_t(width)];
    for (int x = 0; x < width; ++x) {
      row[size_t(x) * 3] = src[x].r;
      row[size_t(x) * 3 + 1] = src[x].g;
      row[size_t(x) * 3 + 2] = src[x].b;
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  writePng(dir + "/zorvik.png", zorvik, 160, 100, true);
  writePng(dir + "/zorvik_240x135.png", zorvik, 240, 135, true);
  writePng(dir + "/marendal.png", marendal, 200, 120, false);
  writeJpeg(dir + "/quenta.jpg", quenta, 180, 120);
  return 0;
}
