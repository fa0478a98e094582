// Writes the fixtures of the reliability tests into the directory given as argv[1]: small
// images for the fault and concurrency runs, and tiny files whose headers claim images far
// too large to hold (PNG assembled byte by byte; JPEG made small by libjpeg, then its frame
// header patched).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>  // needs <cstdio> first

namespace {

std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }

uint32_t crc32(std::string_view bytes) {
  uint32_t crc = 0xffffffff;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A zlib stream of stored (uncompressed) blocks: the bytes in the file are the scanlines.
std::string zlibStored(std::string_view data) {
  std::string out = "\x78\x01";
  do {
    const size_t n = std::min<size_t>(data.size(), 65535);
    const bool last = n == data.size();
    out += char(last ? 1 : 0);
    out += char(n & 0xff);
    out += char(n >> 8);
    out += char(~n & 0xff);
    out += char((~n >> 8) & 0xff);
    out.append(data.substr(0, n));
    data.remove_prefix(n);
  } while (!data.empty());
  return out;
}

std::string zlib(std::string_view data) {
  std::string out = zlibStored(data);
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return out + be32((b << 16) | a);
}

std::string chunk(std::string_view type, std::string_view data) {
  const std::string typed = std::string(type) + std::string(data);
  return be32(uint32_t(data.size())) + typed + be32(crc32(typed));
}

std::string png(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
                bool interlaced, std::string_view idat) {
  return "\x89PNG\r\n\x1a\n" +
         chunk("IHDR", be32(width) + be32(height) + char(depth) + char(colourType) + '\0' +
                           '\0' + char(interlaced ? 1 : 0)) +
         chunk("IDAT", idat) + chunk("IEND", "");
}

// An 8-bit RGB image, not interlaced, every scanline with filter type 0.
std::string rgbPng(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = pixels[y * width + x];
      raw += {char(p >> 16), char(p >> 8), char(p)};
    }
  }
  return png(width, height, 8, 2, false, zlib(raw));
}

// The frame header (SOFn) of a JPEG: its offset, found by walking the marker segments.
size_t frameHeader(const std::string& jpeg) {
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    const uint8_t marker = uint8_t(jpeg[at + 1]);
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
      return at;
    }
    at += 2 + (uint8_t(jpeg[at + 2]) << 8 | uint8_t(jpeg[at + 3]));
  }
  std::fprintf(stderr, "no frame header\n");
  std::exit(1);
}

// A 16x16 three-component JPEG from libjpeg, with Y sampled 2x2.
std::string smallJpeg(bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(16 * 3);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      row[x * 3] = JSAMPLE(x * 16);
      row[x * 3 + 1] = JSAMPLE(y * 16);
      row[x * 3 + 2] = 128;
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

// Sets the frame's height and width, and the sampling factors (HV bytes) of its components.
std::string patchFrame(std::string jpeg, uint16_t width, uint16_t height,
                       std::vector<uint8_t> sampling) {
  const size_t sof = frameHeader(jpeg);
  jpeg.replace(sof + 5, 2, be16(height));
  jpeg.replace(sof + 7, 2, be16(width));
  for (size_t i = 0; i < sampling.size(); ++i) jpeg[sof + 10 + 1 + i * 3] = char(sampling[i]);
  return jpeg;
}

void write(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::perror(name.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_reliability_fixtures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];

  // One opaque colour: its panel text is "123456" per pixel at any target size.
  write(dir, "uniform.png", rgbPng(2, 2, std::vector<uint32_t>(4, 0x123456)));
  // Every pixel different, so that each target size has its own panel text.
  std::vector<uint32_t> ramp;
  for (uint32_t i = 0; i < 15; ++i) ramp.push_back(0x102030 * i + 0x0f0e0d);
  write(dir, "ramp.png", rgbPng(5, 3, ramp));

  // 60000x60000 pixels, a few bytes of image data: 16-bit RGBA interlaced would need the
  // whole 28.8 GB image at once; 8-bit RGBA interlaced 14.4 GB; not interlaced, rows only.
  const std::string someRows = zlib(std::string(4096, '\0'));
  write(dir, "huge_rgba16_interlaced.png", png(60000, 60000, 16, 6, true, someRows));
  write(dir, "huge_rgba8_interlaced.png", png(60000, 60000, 8, 6, true, someRows));
  write(dir, "huge_rgba8_rows.png", png(60000, 60000, 8, 6, false, someRows));
  // 59 bytes: 1000000000x1 1-bit grey and a zlib header for image data. Its rows are
  // 125 MB, its Rgba16 row 8 GB, its output text at its own size 6 GB.
  write(dir, "wide_grey1.png", png(1000000000, 1, 1, 0, false, "\x78\x01"));
  // The largest size PNG allows.
  write(dir, "huge_grey1_max.png", png(0x7fffffff, 0x7fffffff, 1, 0, true, someRows));

  // Progressive JPEG frames need every coefficient of the image at once: 65500x65500 at
  // 4:2:0 is 12.9 GB. The scan data is still that of the 16x16 image.
  write(dir, "huge_progressive.jpg", patchFrame(smallJpeg(true), 65500, 65500, {0x22, 0x11, 0x11}));
  // 40000x40000 progressive 4:2:0: 4.8 GB of coefficients, which fit half of 24 GiB, and
  // 9.6 GB of output text at its own size, which do not fit beside them.
  write(dir, "big_progressive.jpg", patchFrame(smallJpeg(true), 40000, 40000, {0x22, 0x11, 0x11}));
  // Sampling factors no decoder supports (luma 4x4 over chroma 1x1 is more blocks per MCU
  // than the standard allows; 3x1 over 2x1 is no whole ratio), on a huge frame.
  write(dir, "absurd_sampling_4x4.jpg", patchFrame(smallJpeg(false), 65500, 65500, {0x44, 0x11, 0x11}));
  write(dir, "absurd_sampling_3x1.jpg", patchFrame(smallJpeg(false), 65500, 65500, {0x31, 0x21, 0x11}));
  write(dir, "huge_baseline.jpg", patchFrame(smallJpeg(false), 65500, 65500, {0x22, 0x11, 0x11}));
  return 0;
}
