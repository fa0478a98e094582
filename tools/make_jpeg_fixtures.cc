// Writes the JPEG test fixtures (tests/fixtures/jpeg) into the directory given as the only
// argument. Every file is compressed with libjpeg from samples given per component plane
// (raw-data input), so that the colour-model markers, component ids, sampling factors and
// scans are exactly the ones chosen here; a few files are patched afterwards to get
// markers or damage that libjpeg does not write.
//
// "Block" pictures have one constant sample per 8x8 block of each component plane. At
// quality 100 every quantiser is 1, so such a block decodes to exactly its value under any
// inverse DCT, and the tests know every decoded sample: blockSample() below is repeated in
// tests/jpeg_test.cc.
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace {

// One entry per component plane, in plane order. compress() copies the id and both factors into
// libjpeg's table, so they end up in the frame header as given.
struct Component {
  int id;
  int h, v;  // sampling factors
};

// Everything compress() needs for one file. `sample` has no default and must be set first, since
// calling an empty std::function throws.
struct Picture {
  int width = 37, height = 19;  // odd sizes leave partial MCUs on the right and at the bottom
  J_COLOR_SPACE space = JCS_YCbCr;
  std::vector<Component> components;
  bool jfif = false, adobe = false;
  int quality = 100;
  bool progressive = false, arithmetic = false;
  // compress() hands libjpeg a pointer into this vector, so the Picture has to outlive the call. A
  // script given here replaces the one that `progressive` sets up.
  std::vector<jpeg_scan_info> scans;  // an explicit scan script, when not empty
  int restartInterval = 0;            // in MCUs
  // The sample of component c at (x, y) of its own plane.
  std::function<int(int c, int x, int y)> sample;
  std::vector<std::pair<int, std::string>> markers;  // written right after the header
};

// Integer division makes the value constant inside an 8x8 block and different in its neighbours:
// component 2 at (16, 8) gives 30 + 178 + 106 + 101 = 415, and 415 % 256 = 159.
int blockSample(int c, int x, int y) { return (30 + 89 * c + 53 * (x / 8) + 101 * (y / 8)) % 256; }

// Values run from 20 to 229, clear of both ends of the sample range. Component 1 at (10, 4) gives
// 20 + (60 + 28 + 40) % 210 = 148.
int texturedSample(int c, int x, int y) {
  return 20 + (x * (5 + c) + y * (9 - 2 * c) + 40 * c) % 210;
}

// The factors apply to the first component while the other two stay at 1x1, so ycc(2, 1) is 4:2:2
// and ycc(2, 2) is 4:2:0.
std::vector<Component> ycc(int h, int v) { return {{1, h, v}, {2, 1, 1}, {3, 1, 1}}; }

// Returns the finished file as bytes. Samples enter as raw planes, so libjpeg neither converts
// colours nor subsamples; p.space decides just how the data is labelled and which tables it uses.
std::string compress(const Picture& p) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);  // a failure ends this program, which is fine here
  jpeg_create_compress(&cinfo);
  unsigned char* memory = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer itself and stores its final address and size on finishing, so
  // `memory` and `size` are read after jpeg_finish_compress() and the buffer is released with
  // free().
  jpeg_mem_dest(&cinfo, &memory, &size);

  const int count = int(p.components.size());
  cinfo.image_width = JDIMENSION(p.width);
  cinfo.image_height = JDIMENSION(p.height);
  cinfo.input_components = count;
  cinfo.in_color_space = p.space;
  jpeg_set_defaults(&cinfo);
  // For RGB input jpeg_set_defaults() would choose YCbCr as the file's colour space, so the wanted
  // one is set again. This call also resets component ids, sampling factors and the JFIF and Adobe
  // flags, which is why those are assigned further down.
  jpeg_set_colorspace(&cinfo, p.space);
  jpeg_set_quality(&cinfo, p.quality, TRUE);
  for (int c = 0; c < count; ++c) {
    cinfo.comp_info[c].component_id = p.components[size_t(c)].id;
    cinfo.comp_info[c].h_samp_factor = p.components[size_t(c)].h;
    cinfo.comp_info[c].v_samp_factor = p.components[size_t(c)].v;
  }
  cinfo.write_JFIF_header = p.jfif;
  cinfo.write_Adobe_marker = p.adobe;
  cinfo.raw_data_in = TRUE;
  cinfo.arith_code = p.arithmetic;
  cinfo.restart_interval = unsigned(p.restartInterval);
  if (p.progressive) jpeg_simple_progression(&cinfo);
  // Comes after jpeg_simple_progression(), which installs a scan script of its own.
  if (!p.scans.empty()) {
    cinfo.scan_info = p.scans.data();
    cinfo.num_scans = int(p.scans.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  // Starting the compressor writes SOI and the JFIF and Adobe markers; the frame header follows
  // with the first image data. Markers written here therefore land between the two.
  for (const auto& [marker, data] : p.markers) {
    jpeg_write_marker(&cinfo, marker, reinterpret_cast<const JOCTET*>(data.data()),
                      unsigned(data.size()));
  }

  // Image lines covered by one row of MCUs, the amount jpeg_write_raw_data() takes per call: 16
  // for 4:2:0, 8 for 4:4:4. The maximum factor is computed by jpeg_start_compress(), so it can't
  // be read earlier.
  const int lines = cinfo.max_v_samp_factor * DCTSIZE;
  const size_t planeCount = p.components.size();
  std::vector<std::vector<JSAMPLE>> samples(planeCount);
  std::vector<std::vector<JSAMPROW>> rows(planeCount);
  std::vector<JSAMPARRAY> planes(planeCount);
  // Each call moves next_scanline on by `lines`. A 19-line picture in 4:2:0 takes two bands (0,
  // then 16), the second reaching past the bottom edge.
  for (int band = 0; cinfo.next_scanline < cinfo.image_height; ++band) {
    for (int c = 0; c < count; ++c) {
      const jpeg_component_info& comp = cinfo.comp_info[c];
      // Whole blocks, so the plane is filled beyond the picture's right edge. At width 37 in 4:2:0
      // the first component has 5 blocks (40 samples) and the others 3 (24 samples).
      const int stride = int(comp.width_in_blocks) * DCTSIZE;
      const int height = comp.v_samp_factor * DCTSIZE;
      samples[size_t(c)].resize(size_t(stride * height));
      // The row pointers are rebuilt after the resize, so they point into the current buffer.
      rows[size_t(c)].clear();
      for (int r = 0; r < height; ++r) {
        JSAMPLE* row = samples[size_t(c)].data() + r * stride;
        // y counts in the component's own plane: with 4:2:0, band 1 starts at y = 16 for the first
        // component and at y = 8 for the others.
        for (int x = 0; x < stride; ++x) row[x] = JSAMPLE(p.sample(c, x, band * height + r));
        rows[size_t(c)].push_back(row);
      }
      planes[size_t(c)] = rows[size_t(c)].data();
    }
    jpeg_write_raw_data(&cinfo, planes.data(), JDIMENSION(lines));
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string file(reinterpret_cast<const char*>(memory), size);
  std::free(memory);
  return file;
}

// The marker segments of a file written above, in order, including RSTn inside scans.
struct Segment {
  size_t at;  // offset of the 0xFF
  uint8_t marker;
  // For a scan header this leaves out the compressed data, so `at + length` is where that data
  // starts.
  size_t length;  // bytes from `at` to the end of the segment's header part
};

// char may be signed, in which case a stored 0xFF would compare as -1; the cast makes comparisons
// with marker codes work.
uint8_t byteAt(const std::string& file, size_t at) { return uint8_t(file[at]); }

// Walks the file from marker to marker, switching between two states: header segments, which are
// skipped by their length field, and scan data, which has no length and must be searched. SOI is
// taken for granted at offset 0.
std::vector<Segment> segments(const std::string& file) {
  std::vector<Segment> found = {{0, 0xd8, 2}};
  size_t pos = 2;
  bool inScan = false;
  while (pos + 1 < file.size()) {
    if (inScan) {
      // Inside a scan, FF 00 is a data byte of value FF and FF FF begins with a fill byte, so
      // neither ends the search; FF D1 or FF DA does.
      while (pos + 1 < file.size() && !(byteAt(file, pos) == 0xff && byteAt(file, pos + 1) != 0 &&
                                        byteAt(file, pos + 1) != 0xff)) {
        ++pos;
      }
      const uint8_t marker = byteAt(file, pos + 1);
      // RSTn carries no length field, and scan data resumes right after it, so inScan stays set.
      if (marker >= 0xd0 && marker <= 0xd7) {
        found.push_back({pos, marker, 2});
        pos += 2;
        continue;
      }
      inScan = false;
    }
    while (pos + 2 < file.size() && byteAt(file, pos + 1) == 0xff) ++pos;  // fill bytes
    const uint8_t marker = byteAt(file, pos + 1);
    if (marker == 0xd9) {
      found.push_back({pos, marker, 2});
      break;
    }
    // The big-endian length field counts its own two bytes but not the marker's, hence the added
    // 2: FF DD 00 04 is a segment of 6 bytes.
    const size_t length = 2 + (size_t(byteAt(file, pos + 2)) << 8 | byteAt(file, pos + 3));
    found.push_back({pos, marker, length});
    pos += length;
    inScan = marker == 0xda;
  }
  return found;
}

// `index` counts from 0 and drops just on a matching marker, because && skips the decrement
// otherwise. Without a match the program ends, so callers needn't check the result.
Segment nth(const std::string& file, uint8_t marker, int index = 0) {
  for (const Segment& s : segments(file)) {
    if (s.marker == marker && index-- == 0) return s;
  }
  std::cerr << "marker " << int(marker) << " not found\n";
  std::exit(1);
}

// Frame headers use the codes C0 to CF, except C4 (Huffman tables) and CC (arithmetic
// conditioning), which share the range.
Segment frameHeader(const std::string& file) {
  for (const Segment& s : segments(file)) {
    if (s.marker >= 0xc0 && s.marker <= 0xcf && s.marker != 0xc4 && s.marker != 0xcc) return s;
  }
  std::cerr << "no frame header\n";
  std::exit(1);
}

// Works on a copy, so one compressed file can serve as the source of several variants. `at` must
// lie inside the file.
std::string withByte(std::string file, size_t at, uint8_t value) {
  file[at] = char(value);
  return file;
}

std::string withInsert(std::string file, size_t at, const std::string& bytes) {
  return file.insert(at, bytes);
}

// After the marker, the length and the precision byte come height and then width, two big-endian
// bytes each. 65500 is stored as FF DC. The compressed data keeps its original extent.
std::string withFrameSize(std::string file, int width, int height) {
  const size_t at = frameHeader(file).at;
  file[at + 5] = char(height >> 8);
  file[at + 6] = char(height & 0xff);
  file[at + 7] = char(width >> 8);
  file[at + 8] = char(width & 0xff);
  return file;
}

// The byte holding Ah and Al of a scan header.
size_t approximationByte(const std::string& file, const Segment& scan) {
  // The component count sits at offset 4, followed by two bytes per component, then Ss and Se.
  // With three components that makes 4 + 1 + 6 + 2 = 13, the header's last byte.
  return scan.at + 4 + 1 + 2 * size_t(byteAt(file, scan.at + 4)) + 2;
}

// Finds the scan with Ss = 0, Se = 0, Ah = 1 and Al = 0, the one adding the last bit of the DC
// coefficients.
Segment dcRefinementScan(const std::string& file) {
  for (const Segment& s : segments(file)) {
    if (s.marker != 0xda) continue;
    const size_t ah = approximationByte(file, s);
    if (byteAt(file, ah - 2) == 0 && byteAt(file, ah - 1) == 0 && byteAt(file, ah) == 0x10)
      return s;
  }
  std::cerr << "no DC refinement scan\n";
  std::exit(1);
}

std::string exifOrientation6() {
  const char tiff[] =
      "Exif\0\0"
      "MM\0\x2a\0\0\0\x08"                  // big-endian TIFF header, first IFD at 8
      "\0\x01"                              // one entry
      "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"  // Orientation (SHORT) = 6: rotate 90 degrees
      "\0\0\0\0";                           // no next IFD
  // The explicit size keeps the embedded zeros; the 1 taken off is the literal's terminator.
  return std::string(tiff, sizeof tiff - 1);
}

std::string iccChunk() {
  // 12 bytes of identifier with its zero, then chunk number 1 of 1. The 128 bytes that follow are
  // filler, not a real profile.
  std::string data("ICC_PROFILE\0\x01\x01", 14);
  data += std::string(128, '\x11');
  return data;
}

Picture blockPicture(J_COLOR_SPACE space, std::vector<Component> components, bool jfif,
                     bool adobe) {
  Picture p;
  p.space = space;
  p.components = std::move(components);
  p.jfif = jfif;
  p.adobe = adobe;
  p.sample = blockSample;
  return p;
}

Picture flatPicture(J_COLOR_SPACE space, std::vector<Component> components, bool jfif, bool adobe,
                    std::vector<int> values) {
  Picture p = blockPicture(space, std::move(components), jfif, adobe);
  p.width = 13;
  p.height = 7;
  // Captures the values by copy, since the lambda outlives this call. There must be one value per
  // component.
  p.sample = [values](int c, int, int) { return values[size_t(c)]; };
  return p;
}

// The base of the variants in main(). At 45x29 in 4:2:0 it has 3x2 MCUs, enough for several
// restart intervals.
Picture texturedPicture() {
  Picture p;
  p.width = 45;
  p.height = 29;
  p.components = ycc(2, 2);
  p.jfif = true;
  p.quality = 75;
  p.sample = texturedSample;
  return p;
}

void write(const std::string& dir, const std::string& name, const std::string& content) {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    std::cerr << "cannot write " << dir << "/" << name << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_jpeg_fixtures DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<Component> ids123 = ycc(1, 1);
  const std::vector<Component> rgbIds = {{'R', 1, 1}, {'G', 1, 1}, {'B', 1, 1}};
  const std::vector<Component> cmyk = {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}};
  const std::vector<Component> cmykHalf = {{1, 2, 2}, {2, 1, 1}, {3, 1, 1}, {4, 2, 2}};

  // Every sample known exactly.
  write(dir, "block_grey.jpg", compress(blockPicture(JCS_GRAYSCALE, {{1, 1, 1}}, true, false)));
  const std::pair<const char*, std::pair<int, int>> subsamplings[] = {
      {"444", {1, 1}}, {"422", {2, 1}}, {"420", {2, 2}},
      {"440", {1, 2}}, {"411", {4, 1}}, {"410", {4, 2}}};
  for (const auto& [name, hv] : subsamplings) {
    write(dir, std::string("block_ycc") + name + ".jpg",
          compress(blockPicture(JCS_YCbCr, ycc(hv.first, hv.second), true, false)));
  }
  // Progressive with a DC scan only, which libjpeg would smooth across blocks by default.
  Picture dcOnly = blockPicture(JCS_YCbCr, ycc(2, 2), true, false);
  dcOnly.scans = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
  write(dir, "block_ycc420_dc_only_progressive.jpg", compress(dcOnly));
  write(dir, "block_ycc420_no_markers.jpg",
        compress(blockPicture(JCS_YCbCr, ycc(2, 2), false, false)));
  write(dir, "block_ycc_jfif_rgb_ids.jpg", compress(blockPicture(JCS_YCbCr, rgbIds, true, false)));
  write(dir, "block_ycc_jfif_adobe0.jpg", compress(blockPicture(JCS_RGB, ids123, true, true)));
  write(dir, "block_rgb_adobe0.jpg", compress(blockPicture(JCS_RGB, ids123, false, true)));
  write(dir, "block_rgb_ids_420.jpg",
        compress(blockPicture(JCS_RGB, {{'R', 2, 2}, {'G', 1, 1}, {'B', 1, 1}}, false, false)));
  // Adobe transform 1 names YCbCr, but the component ids win.
  write(dir, "block_rgb_ids_adobe1.jpg", compress(blockPicture(JCS_YCbCr, rgbIds, false, true)));
  write(dir, "block_cmyk.jpg", compress(blockPicture(JCS_CMYK, cmyk, false, true)));
  write(dir, "block_cmyk_half.jpg", compress(blockPicture(JCS_CMYK, cmykHalf, false, true)));
  const std::string ycck = compress(blockPicture(JCS_YCCK, cmykHalf, false, true));
  write(dir, "block_ycck.jpg", ycck);
  write(dir, "block_ycck_transform1.jpg", withByte(ycck, nth(ycck, 0xee).at + 4 + 11, 1));

  // One colour throughout.
  write(dir, "flat_grey.jpg",
        compress(flatPicture(JCS_GRAYSCALE, {{1, 1, 1}}, true, false, {0x5c})));
  write(dir, "flat_ycc420.jpg",
        compress(flatPicture(JCS_YCbCr, ycc(2, 2), true, false, {76, 85, 255})));
  write(dir, "flat_ycc411.jpg",
        compress(flatPicture(JCS_YCbCr, ycc(4, 1), true, false, {150, 100, 200})));
  write(dir, "flat_rgb.jpg",
        compress(flatPicture(JCS_RGB, rgbIds, false, true, {0x12, 0x9a, 0xef})));
  write(dir, "flat_cmyk.jpg",
        compress(flatPicture(JCS_CMYK, cmyk, false, true, {200, 100, 50, 230})));
  write(dir, "flat_ycck.jpg",
        compress(flatPicture(JCS_YCCK, cmykHalf, false, true, {76, 85, 255, 200})));

  // Variants of one textured picture that must all decode to the same pixels.
  const std::string reference = compress(texturedPicture());
  write(dir, "textured.jpg", reference);
  Picture progressive = texturedPicture();
  progressive.progressive = true;
  progressive.restartInterval = 3;
  const std::string progressiveFile = compress(progressive);
  write(dir, "textured_progressive_restarts.jpg", progressiveFile);
  Picture restarts = texturedPicture();
  restarts.restartInterval = 2;
  const std::string restartFile = compress(restarts);
  write(dir, "textured_restarts.jpg", restartFile);
  Picture perComponent = texturedPicture();  // sequential, one non-interleaved scan each
  for (int c = 0; c < 3; ++c) perComponent.scans.push_back({1, {c, 0, 0, 0}, 0, 63, 0, 0});
  write(dir, "textured_scan_per_component.jpg", compress(perComponent));
  Picture metadata = texturedPicture();
  metadata.markers = {
      {JPEG_APP0 + 1, exifOrientation6()}, {JPEG_APP0 + 2, iccChunk()}, {JPEG_COM, "a comment"}};
  write(dir, "textured_metadata.jpg", compress(metadata));
  write(dir, "textured_sof1.jpg", withByte(reference, frameHeader(reference).at + 1, 0xc1));
  std::string filled = reference;
  for (uint8_t marker : {0xd9, 0xda, 0xdb}) {  // from the back, so offsets stay valid
    filled = withInsert(filled, nth(filled, marker).at, "\xff\xff\xff");
  }
  write(dir, "textured_fill_bytes.jpg", filled);
  write(dir, "textured_extraneous_bytes.jpg",
        withInsert(reference, nth(reference, 0xc4).at, std::string("\x00\x11\x22", 3)));
  // A comment whose length field is 0, shorter than the field itself: libjpeg skips nothing
  // more and reads on at the next byte, as if the comment were empty.
  write(dir, "textured_zero_length_comment.jpg",
        withInsert(reference, nth(reference, 0xc4).at, std::string("\xff\xfe\x00\x00", 4)));
  const Segment scan = nth(reference, 0xda);
  write(dir, "textured_not_sequential.jpg",
        withByte(reference, approximationByte(reference, scan) - 1, 0));

  // Refused or damaged files.
  write(dir, "fail_truncated_scan.jpg", reference.substr(0, reference.size() - 100));
  write(dir, "fail_truncated_header.jpg", reference.substr(0, nth(reference, 0xc4).at + 40));
  write(dir, "fail_truncated_progressive.jpg",
        progressiveFile.substr(0, progressiveFile.size() * 3 / 5));
  write(dir, "fail_no_eoi.jpg", reference.substr(0, reference.size() - 2));
  write(dir, "fail_cmyk_no_adobe.jpg", compress(blockPicture(JCS_CMYK, cmyk, false, false)));
  write(dir, "fail_precision12.jpg", withByte(reference, frameHeader(reference).at + 4, 12));
  Picture arithmetic = texturedPicture();
  arithmetic.arithmetic = true;
  write(dir, "fail_arithmetic.jpg", compress(arithmetic));
  write(dir, "fail_lossless.jpg", withByte(reference, frameHeader(reference).at + 1, 0xc3));
  write(dir, "fail_hierarchical.jpg", withByte(reference, frameHeader(reference).at + 1, 0xc5));
  write(dir, "fail_not_jpeg.jpg", "\xff\xd8\xffThis is a text file, not a picture.\n");
  write(dir, "fail_no_image.jpg", "\xff\xd8\xff\xd9");
  write(dir, "fail_two_components.jpg",
        compress(blockPicture(JCS_UNKNOWN, {{1, 1, 1}, {2, 1, 1}}, false, false)));
  write(dir, "fail_subsampling_3x1.jpg", compress(blockPicture(JCS_YCbCr, ycc(3, 1), true, false)));
  write(
      dir, "fail_cmyk_subsampling.jpg",
      compress(blockPicture(JCS_CMYK, {{1, 2, 1}, {2, 1, 1}, {3, 1, 1}, {4, 2, 1}}, false, true)));
  std::string badCode = reference;
  for (size_t i = 0; i < 16; i += 2) {
    badCode[scan.at + scan.length + i] = '\xff';
    badCode[scan.at + scan.length + i + 1] = '\0';
  }
  write(dir, "fail_bad_huffman_code.jpg", badCode);
  write(dir, "fail_wrong_restart_marker.jpg",
        withByte(restartFile, nth(restartFile, 0xd1).at + 1, 0xd5));
  const size_t dataStart = scan.at + scan.length;
  const size_t eoi = nth(reference, 0xd9).at;
  write(dir, "fail_bytes_after_scan.jpg",
        withInsert(reference, eoi, std::string("\x00\x11\x22", 3)));
  write(dir, "fail_short_scan.jpg",
        reference.substr(0, dataStart + (eoi - dataStart) / 3) + "\xff\xd9");
  write(dir, "fail_bogus_progression.jpg",
        withByte(progressiveFile,
                 approximationByte(progressiveFile, dcRefinementScan(progressiveFile)), 0x21));
  // A progressive header claiming 65500x65500 four-component pixels: 34 GB of coefficients.
  Picture huge = blockPicture(JCS_CMYK, cmyk, false, true);
  huge.progressive = true;
  write(dir, "fail_huge_progressive.jpg", withFrameSize(compress(huge), 65500, 65500));
  return 0;
}
