// Writing PNG and JPEG files for the generators of sample images and benchmark inputs:
// a generator that cannot write its file stops with a message.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>  // needs <cstdio> first
#include <spng.h>

namespace image_files {

inline FILE* openOrDie(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return file;
}

// An 8-bit PNG of the given colour type from its interleaved samples.
inline void writePng(const std::string& path, int width, int height, uint8_t colourType,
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
  int err = spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG,
                              SPNG_ENCODE_FINALIZE);
  spng_ctx_free(ctx);
  std::fclose(file);
  if (err) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), spng_strerror(err));
    std::exit(1);
  }
}

// A YCbCr 4:2:0 (or, with fullChroma, 4:4:4) JPEG with a JFIF marker at quality 90;
// rgbRow(y, row) fills row y as interleaved RGB (width x 3 bytes).
inline void writeJpeg(const std::string& path, int width, int height, bool progressive,
                      const std::function<void(int, std::vector<uint8_t>&)>& rgbRow,
                      bool fullChroma = false) {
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
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (fullChroma) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    rgbRow(int(cinfo.next_scanline), row);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

}  // namespace image_files
