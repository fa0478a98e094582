// Draws the shipped sample logos into a directory: zorvik (PNG with transparency, plus its
// predefined 240x135 variant), marendal (opaque PNG) and quenta (JPEG).
//   make_sample_images DIR
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>  // needs <cstdio> first
#include <spng.h>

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

FILE* openOrDie(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return file;
}

void writePng(const std::string& path, Painter painter, int width, int height, bool alpha) {
  std::vector<uint8_t> bytes;
  for (const Rgba& p : paint(painter, width, height)) {
    bytes.insert(bytes.end(), {p.r, p.g, p.b});
    if (alpha) bytes.push_back(p.a);
  }
  FILE* file = openOrDie(path);
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_ihdr ihdr = {};
  ihdr.width = uint32_t(width);
  ihdr.height = uint32_t(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  spng_set_png_file(ctx, file);
  int err = spng_encode_image(ctx, bytes.data(), bytes.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  std::fclose(file);
  if (err) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), spng_strerror(err));
    std::exit(1);
  }
}

void writeJpeg(const std::string& path, Painter painter, int width, int height) {
  std::vector<Rgba> pixels = paint(painter, width, height);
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
  jpeg_set_defaults(&cinfo);  // YCbCr 4:2:0 with a JFIF marker
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(size_t(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const Rgba* src = &pixels[size_t(cinfo.next_scanline) * size_t(width)];
    for (int x = 0; x < width; ++x) {
      row[size_t(x) * 3] = src[x].r;
      row[size_t(x) * 3 + 1] = src[x].g;
      row[size_t(x) * 3 + 2] = src[x].b;
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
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
