// The floor of a JPEG miss in bench/compare.sh: libjpeg's entropy decoding and inverse DCT
// with the settings pixforge's decoder uses (raw component planes, the accurate integer
// DCT, no block smoothing), and nothing else: no colour rule, no scaling, no output.
//   jpeg_decode_floor FILE.jpg
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <vector>

#include <jpeglib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.jpg\n", argv[0]);
    return 2;
  }
  FILE* file = std::fopen(argv[1], "rb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);  // its error_exit ends the process
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.raw_data_out = TRUE;
  cinfo.do_block_smoothing = FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  const size_t components = size_t(cinfo.num_components);
  std::vector<std::vector<JSAMPLE>> samples(components);
  std::vector<std::vector<JSAMPROW>> rows(components);
  std::vector<JSAMPARRAY> planes;
  for (size_t c = 0; c < components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const size_t stride = size_t(comp.width_in_blocks) * DCTSIZE;
    const size_t count = size_t(comp.v_samp_factor) * DCTSIZE;
    samples[c].resize(stride * count);
    for (size_t r = 0; r < count; ++r) rows[c].push_back(samples[c].data() + r * stride);
    planes.push_back(rows[c].data());
  }
  const JDIMENSION lines = JDIMENSION(cinfo.max_v_samp_factor * DCTSIZE);
  unsigned checksum = 0;  // keeps the samples observably used
  while (cinfo.output_scanline < cinfo.output_height) {
    jpeg_read_raw_data(&cinfo, planes.data(), lines);
    checksum += planes[0][0][0];
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return checksum == 0xffffffffu ? 3 : 0;
}
