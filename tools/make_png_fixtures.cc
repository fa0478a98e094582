// Writes the PNG test fixtures into the directory given as argv[1]: one small image per
// colour type, bit depth and transparency, interlaced twins, chunks the decoder must read
// past, the pixel facts of the scaler, and damaged files. Chunks, scanlines and CRCs are
// assembled here byte by byte; zlib only compresses, so every file is exactly as intended.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum ColourType : uint8_t { kGrey = 0, kRgb = 2, kIndexed = 3, kGreyAlpha = 4, kRgba = 6 };

int channels(uint8_t colourType) {
  switch (colourType) {
    case kRgb: return 3;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
    default: return 1;
  }
}

struct Image {
  uint32_t width, height;
  uint8_t colourType, depth;
  std::vector<uint16_t> samples;  // row-major, channels of a pixel next to each other
};

std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }

std::string chunk(std::string_view type, std::string_view data) {
  std::string typed = std::string(type) + std::string(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()));
  return be32(uint32_t(data.size())) + typed + be32(uint32_t(crc));
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

std::string ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType,
                 bool interlaced) {
  return chunk("IHDR", be32(width) + be32(height) + char(depth) + char(colourType) + '\0' + '\0' +
                           char(interlaced ? 1 : 0));
}

// One scanline (filter type 0) of the pixels x0, x0 + dx, ... of row y.
std::string scanline(const Image& img, uint32_t y, uint32_t x0, uint32_t dx) {
  const int n = channels(img.colourType);
  std::string line(1, '\0');
  uint32_t bits = 0, used = 0;
  for (uint32_t x = x0; x < img.width; x += dx) {
    for (int c = 0; c < n; ++c) {
      uint16_t s = img.samples[(size_t(y) * img.width + x) * n + c];
      if (img.depth == 16) {
        line += be16(s);
      } else if (img.depth == 8) {
        line += char(s);
      } else {
        bits = (bits << img.depth) | s;
        used += img.depth;
        if (used == 8) {
          line += char(bits);
          bits = used = 0;
        }
      }
    }
  }
  if (used > 0) line += char(bits << (8 - used));
  return line;
}

// The uncompressed image data: plain rows, or the seven Adam7 passes.
std::string rawData(const Image& img, bool interlaced) {
  std::string raw;
  if (!interlaced) {
    for (uint32_t y = 0; y < img.height; ++y) raw += scanline(img, y, 0, 1);
    return raw;
  }
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  const Pass passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const Pass& p : passes) {
    if (p.x0 >= img.width) continue;  // an empty pass has no scanlines at all
    for (uint32_t y = p.y0; y < img.height; y += p.dy) raw += scanline(img, y, p.x0, p.dx);
  }
  return raw;
}

std::string deflate(const std::string& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 9);
  out.resize(size);
  return out;
}

struct Extras {
  std::string plte, trns;  // chunk payloads; empty means no chunk
  std::string beforeIdat;  // whole chunks placed after PLTE/tRNS
  std::string afterIdat;   // whole chunks between the last IDAT and IEND
  size_t idatSplit = 0;    // split the image data into IDAT chunks of this size
  bool interlaced = false;

  Extras& withPlte(std::string v) {
    plte = std::move(v);
    return *this;
  }
  Extras& withTrns(std::string v) {
    trns = std::move(v);
    return *this;
  }
  Extras& withBefore(std::string v) {
    beforeIdat = std::move(v);
    return *this;
  }
  Extras& withAfter(std::string v) {
    afterIdat = std::move(v);
    return *this;
  }
  Extras& withIdatSplit(size_t n) {
    idatSplit = n;
    return *this;
  }
  Extras& withInterlace() {
    interlaced = true;
    return *this;
  }
};

std::string encode(const Image& img, const Extras& x = {}) {
  std::string png =
      kSignature + ihdr(img.width, img.height, img.depth, img.colourType, x.interlaced);
  if (!x.plte.empty()) png += chunk("PLTE", x.plte);
  if (!x.trns.empty()) png += chunk("tRNS", x.trns);
  png += x.beforeIdat;
  std::string data = deflate(rawData(img, x.interlaced));
  if (x.idatSplit == 0) {
    png += chunk("IDAT", data);
  } else {
    for (size_t at = 0; at < data.size(); at += x.idatSplit) {
      png += chunk("IDAT", data.substr(at, x.idatSplit));
    }
    png += chunk("IDAT", "");
  }
  return png + x.afterIdat + chunk("IEND", "");
}

std::string plte(std::initializer_list<uint8_t> rgb) { return std::string(rgb.begin(), rgb.end()); }

// ---- The images: every sample chosen so that a wrong widening, packing or match shows.
// Samples are listed a row per line, a pixel's channels next to each other.
// clang-format off

Image grey1() {
  return {9, 2, kGrey, 1, {0, 1, 0, 0, 1, 1, 0, 1, 1,
                           1, 0, 1, 1, 0, 0, 1, 0, 0}};
}
Image grey2() { return {5, 2, kGrey, 2, {0, 1, 2, 3, 0,
                                         3, 2, 1, 0, 3}}; }
Image grey4() { return {3, 2, kGrey, 4, {0, 1, 7,
                                         8, 14, 15}}; }
Image grey8() { return {3, 2, kGrey, 8, {0, 1, 127,
                                         128, 254, 255}}; }
Image grey8Trns() { return {3, 2, kGrey, 8, {0, 127, 128,
                                             129, 128, 255}}; }
Image grey16() { return {3, 2, kGrey, 16, {0x0000, 0x00ff, 0x80ff,
                                           0x7f00, 0xffff, 0x0100}}; }
// 0x80fe and 0x81ff differ from the tRNS grey 0x80ff only in one byte.
Image grey16Trns() { return {3, 2, kGrey, 16, {0x80ff, 0x80fe, 0x81ff,
                                               0xffff, 0x80ff, 0x0000}}; }
Image rgb8() {
  return {3, 2, kRgb, 8, {255, 0, 0,     0, 255, 0,   0, 0, 255,
                          200, 100, 50,  1, 2, 3,     255, 255, 255}};
}
Image rgb8Trns() {
  return {3, 2, kRgb, 8, {200, 100, 50,  200, 100, 51,  0, 0, 0,
                          255, 255, 255, 200, 100, 50,  199, 100, 50}};
}
Image rgb16() {
  return {3, 2, kRgb, 16, {0xffff, 0x0000, 0x0000,  0x80ff, 0x7f00, 0x0001,  0x1234, 0x5678, 0x9abc,
                           0x00ff, 0xff00, 0xfffe,  0x0000, 0x0000, 0x0000,  0xffff, 0xffff, 0xffff}};
}
Image rgb16Trns() {
  return {3, 2, kRgb, 16, {0x1234, 0x5678, 0x9abc,  0x1234, 0x5678, 0x9abd,  0xffff, 0xffff, 0xffff,
                           0x1235, 0x5678, 0x9abc,  0x1234, 0x5678, 0x9abc,  0x0000, 0x0000, 0x0000}};
}
Image greyAlpha8() {
  return {3, 2, kGreyAlpha, 8, {255, 255,  255, 128,  255, 127,
                                200, 128,  0, 255,    255, 0}};
}
Image greyAlpha16() {
  return {3, 2, kGreyAlpha, 16, {0xffff, 0xffff,  0xffff, 0x8000,  0x8000, 0x8000,
                                 0xc8c8, 0x80ff,  0x1234, 0x0000,  0x00ff, 0xffff}};
}
Image rgba8() {
  return {3, 2, kRgba, 8, {255, 0, 0, 255,   255, 255, 255, 128,  200, 100, 50, 128,
                           10, 20, 30, 0,    255, 255, 255, 127,  0, 0, 0, 255}};
}
Image rgba16() {
  return {3, 2, kRgba, 16, {0xffff, 0x8000, 0x0000, 0xffff,  0xffff, 0xffff, 0xffff, 0x8000,
                            0xc8c8, 0x6464, 0x3232, 0x8080,
                            0x1234, 0x5678, 0x9abc, 0x0000,  0x80ff, 0x80ff, 0x80ff, 0xffff,
                            0xffff, 0xffff, 0xffff, 0x7fff}};
}
// Indexed images use palettes of distinct colours; some indices lie beyond PLTE.
Image indexed1() {
  return {9, 2, kIndexed, 1, {0, 1, 0, 0, 1, 1, 0, 1, 1,
                              1, 0, 1, 1, 0, 0, 1, 0, 0}};
}
Image indexed2() { return {5, 2, kIndexed, 2, {0, 1, 2, 3, 0,
                                               3, 2, 1, 0, 3}}; }
Image indexed4() { return {3, 2, kIndexed, 4, {0, 1, 2,
                                               3, 15, 2}}; }
Image indexed8() { return {3, 2, kIndexed, 8, {0, 1, 2,
                                               3, 200, 255}}; }
const std::string kPalette2 = plte({255, 0, 0, 0, 0, 255});
const std::string kPalette4 = plte({255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 100, 50});
const std::string kPalette3 = plte({255, 0, 0, 0, 255, 0, 200, 100, 50});
// clang-format on

// A 9x9 image covers all seven Adam7 passes.
Image rgb8Large() {
  Image img{9, 9, kRgb, 8, {}};
  for (uint32_t y = 0; y < 9; ++y) {
    for (uint32_t x = 0; x < 9; ++x) {
      img.samples.insert(img.samples.end(),
                         {uint16_t(x * 28), uint16_t(y * 28), uint16_t((x * 9 + y) * 3)});
    }
  }
  return img;
}

// ---- Damage.

std::string withoutTail(const std::string& png, size_t n) { return png.substr(0, png.size() - n); }

// Position of the chunk with this type (its length field).
size_t chunkAt(const std::string& png, std::string_view type) {
  return png.find(std::string(type)) - 4;
}

std::string flipByte(std::string png, size_t at) {
  png[at] = char(png[at] ^ 0x01);
  return png;
}

// The CRC of the chunk with this type made wrong.
std::string badCrc(const std::string& png, std::string_view type) {
  size_t at = chunkAt(png, type);
  uint32_t length = (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) |
                    (uint8_t(png[at + 2]) << 8) | uint8_t(png[at + 3]);
  return flipByte(png, at + 8 + length);
}

std::string idatOnly(const Image& img, const std::string& zdata) {
  return kSignature + ihdr(img.width, img.height, img.depth, img.colourType, false) +
         chunk("IDAT", zdata) + chunk("IEND", "");
}

// ---- zlib streams assembled by hand, for damage after the last row that a compressor
// never writes.

uint32_t adler32Of(const std::string& data) {
  return uint32_t(adler32(1, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// One stored deflate block (data of at most 65535 bytes).
std::string storedBlock(const std::string& data, bool final) {
  const uint32_t n = uint32_t(data.size());
  return std::string(1, char(final ? 1 : 0)) + char(n & 0xff) + char(n >> 8) + char(~n & 0xff) +
         char((~n >> 8) & 0xff) + data;
}

const std::string kZlibHeader = "\x78\x01";

// A fixed-Huffman block whose first symbol is a length (257) followed by distance code 30,
// which deflate does not define.
std::string invalidDistanceBlock() {
  std::vector<int> bits = {1, 1, 0};                       // BFINAL, BTYPE 01 (low bit first)
  for (int b : {0, 0, 0, 0, 0, 0, 1}) bits.push_back(b);  // symbol 257, code 0000001
  for (int b : {1, 1, 1, 1, 0}) bits.push_back(b);        // distance code 30
  std::string out;
  for (size_t i = 0; i < bits.size(); i += 8) {
    int byte = 0;
    for (size_t k = 0; k < 8 && i + k < bits.size(); ++k) byte |= bits[i + k] << k;
    out += char(byte);
  }
  return out;
}

// A zlib stream whose header declares a window of 2^(8 + cinfo) bytes, its check bits made
// right again; the compressed data is left as it is.
std::string declaringWindow(std::string zdata, unsigned cinfo) {
  zdata[0] = char(cinfo << 4 | 8);
  const unsigned flags = uint8_t(zdata[1]) & 0xe0;
  zdata[1] = char(flags + (31 - (uint8_t(zdata[0]) * 256 + flags) % 31) % 31);
  return zdata;
}

// 749x3 8-bit grey, rows of bytes no compressor shortens, the last row the first again: the
// scanlines are 750 bytes, so deflate writes the last row as matches 1500 bytes back.
Image farRepeat() {
  Image img{749, 3, kGrey, 8, {}};
  uint32_t x = 12345;
  for (int i = 0; i < 2 * 749; ++i) {
    x = x * 1103515245 + 12345;
    img.samples.push_back(uint16_t(x >> 23 & 0xff));
  }
  img.samples.insert(img.samples.end(), img.samples.begin(), img.samples.begin() + 749);
  return img;
}

struct Fixture {
  std::string name;
  std::string bytes;
};

std::vector<Fixture> fixtures() {
  const std::string idatRgb8 = encode(rgb8());
  const std::string ancillary =
      chunk("gAMA", be32(45455)) +
      chunk("cHRM", be32(31270) + be32(32900) + be32(64000) + be32(33000) + be32(30000) +
                        be32(60000) + be32(15000) + be32(6000)) +
      chunk("sRGB", std::string(1, '\0')) +
      chunk("iCCP", std::string("profile") + '\0' + '\0' + deflate("not really a profile")) +
      chunk("tEXt", std::string("Comment") + '\0' + "made for the tests") +
      chunk("pHYs", be32(2835) + be32(2835) + char(1)) + chunk("prVt", "private");
  // Ancillary chunks whose content is wrong: read past like the rest.
  const std::string malformed =
      chunk("gAMA", "xyz") + chunk("sRGB", std::string(5, '\7')) + chunk("iCCP", "no terminator");
  const std::string unknownCritical = chunk("RUNE", "must be read past") + chunk("CRIT", "");
  std::string zdataGrey8 = deflate(rawData(grey8(), false));
  std::string badAdler = flipByte(zdataGrey8, zdataGrey8.size() - 1);
  // A deflate block of the reserved type 3 right after a valid zlib header.
  const std::string badBlock = std::string("\x78\x01\x07\x00\x00", 5);
  // The image data ends one scanline early.
  const std::string shortData = deflate(rawData(grey8(), false).substr(0, 4));

  // The rows of rgb8(), unfiltered, and streams that hold them and then go wrong.
  const std::string rowsRgb8 = rawData(rgb8(), false);
  const std::string beyond = "bytes beyond the last row";
  const std::string pastLastRow = kZlibHeader + storedBlock(rowsRgb8 + beyond, true);
  const Image rgb8Row9 = {9, 1, kRgb, 8, {255, 0, 0,  0, 255, 0,  0, 0, 255,  200, 100, 50,
                                          1, 2, 3,  255, 255, 255,  0, 0, 0,  9, 8, 7,  4, 5, 6}};
  const Image rgb8Column9 = {1, 9, kRgb, 8, rgb8Row9.samples};
  const Image grey2Row24 = {24, 1, kGrey, 2, {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1,
                                              2, 2, 3, 3, 0, 3, 0, 3, 1, 2, 1, 2}};
  const Image workedExample = {2, 1, kRgba, 8, {255, 0, 0, 255, 255, 255, 255, 128}};

  std::vector<Fixture> f = {
      {"grey1.png", encode(grey1())},
      {"grey2.png", encode(grey2())},
      {"grey4.png", encode(grey4())},
      {"grey8.png", encode(grey8())},
      {"grey16.png", encode(grey16())},
      {"grey1_trns.png", encode(grey1(), Extras().withTrns(be16(1)))},
      {"grey2_trns.png", encode(grey2(), Extras().withTrns(be16(2)))},
      {"grey4_trns.png", encode(grey4(), Extras().withTrns(be16(7)))},
      {"grey8_trns.png", encode(grey8Trns(), Extras().withTrns(be16(128)))},
      {"grey16_trns.png", encode(grey16Trns(), Extras().withTrns(be16(0x80ff)))},
      {"rgb8.png", idatRgb8},
      {"rgb8_trns.png", encode(rgb8Trns(), Extras().withTrns(be16(200) + be16(100) + be16(50)))},
      {"rgb16.png", encode(rgb16())},
      {"rgb16_trns.png",
       encode(rgb16Trns(), Extras().withTrns(be16(0x1234) + be16(0x5678) + be16(0x9abc)))},
      {"greyalpha8.png", encode(greyAlpha8())},
      {"greyalpha16.png", encode(greyAlpha16())},
      {"rgba8.png", encode(rgba8())},
      {"rgba16.png", encode(rgba16())},
      {"indexed1.png", encode(indexed1(), Extras().withPlte(kPalette2))},
      {"indexed2.png", encode(indexed2(), Extras().withPlte(kPalette4))},
      {"indexed4.png", encode(indexed4(), Extras().withPlte(kPalette3))},
      {"indexed8.png", encode(indexed8(), Extras().withPlte(kPalette4))},
      {"indexed1_trns.png", encode(indexed1(), Extras().withPlte(kPalette2).withTrns("\x80"))},
      {"indexed2_trns.png",
       encode(indexed2(), Extras().withPlte(kPalette4).withTrns(std::string("\0\x80", 2)))},
      {"indexed4_trns.png",
       encode(indexed4(), Extras().withPlte(kPalette3).withTrns(std::string("\x80\0", 2)))},
      {"indexed8_trns.png",
       encode(indexed8(), Extras().withPlte(kPalette4).withTrns(std::string("\0\x80\xff", 3)))},

      // Alpha for five entries of a three-entry palette: the three keep theirs.
      {"indexed4_long_trns.png", encode(indexed4(), Extras().withPlte(kPalette3).withTrns(
                                                        std::string("\x80\0\x40\x10\x10", 5)))},

      {"grey1_interlaced.png", encode(grey1(), Extras().withInterlace())},
      {"grey16_trns_interlaced.png",
       encode(grey16Trns(), Extras().withTrns(be16(0x80ff)).withInterlace())},
      {"rgba8_interlaced.png", encode(rgba8(), Extras().withInterlace())},
      {"indexed4_trns_interlaced.png",
       encode(indexed4(),
              Extras().withPlte(kPalette3).withTrns(std::string("\x80\0", 2)).withInterlace())},
      {"rgb8_9x9.png", encode(rgb8Large())},
      {"rgb8_9x9_interlaced.png", encode(rgb8Large(), Extras().withInterlace())},

      {"rgb8_ancillary.png", encode(rgb8(), Extras().withBefore(ancillary).withAfter(chunk(
                                                "tEXt", std::string("Author") + '\0' + "x")))},
      {"rgb8_malformed_ancillary.png", encode(rgb8(), Extras().withBefore(malformed))},
      {"rgb8_unknown_critical.png",
       encode(rgb8(),
              Extras().withBefore(unknownCritical).withAfter(chunk("LAST", "after the image")))},
      {"rgb8_split_idat.png", encode(rgb8(), Extras().withIdatSplit(3))},

      // One pixel tall or wide and interlaced: the passes that would hold a second row or
      // column are empty.
      {"rgb8_9x1.png", encode(rgb8Row9)},
      {"rgb8_9x1_interlaced.png", encode(rgb8Row9, Extras().withInterlace())},
      {"rgb8_1x9.png", encode(rgb8Column9)},
      {"rgb8_1x9_interlaced.png", encode(rgb8Column9, Extras().withInterlace())},
      {"grey2_24x1.png", encode(grey2Row24)},
      {"grey2_24x1_interlaced.png", encode(grey2Row24, Extras().withInterlace())},
      {"worked_example_interlaced.png", encode(workedExample, Extras().withInterlace())},
      // A whole stream with a good checksum that holds more than the rows: read past.
      {"rgb8_data_after_rows.png",
       idatOnly(rgb8(), pastLastRow + be32(adler32Of(rowsRgb8 + beyond)))},

      // The scaler's pixel facts.
      {"black_white_2x1.png", encode({2, 1, kRgb, 8, {0, 0, 0, 255, 255, 255}})},
      {"grey_ramp_4x1.png",
       encode({4, 1, kRgb, 8, {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}})},
      {"red_alpha128.png",
       encode({3, 2, kRgba, 8, {255, 0, 0, 128, 255, 0, 0, 128, 255, 0, 0, 128,
                                255, 0, 0, 128, 255, 0, 0, 128, 255, 0, 0, 128}})},
      // Averaging 0x00ff and 0x0101 crosses into the next high byte only at full 16 bits.
      {"grey16_carry_2x1.png", encode({2, 1, kGrey, 16, {0x00ff, 0x0101}})},
      {"worked_example.png", encode({2, 1, kRgba, 8, {255, 0, 0, 255, 255, 255, 255, 128}})},

      // Damaged files.
      {"empty.png", ""},
      {"text.png", "just some text, not an image\n"},
      {"cut_in_signature.png", idatRgb8.substr(0, 5)},
      {"cut_after_signature.png", idatRgb8.substr(0, 8)},
      {"cut_in_ihdr.png", idatRgb8.substr(0, 20)},
      {"cut_after_ihdr.png", idatRgb8.substr(0, 33)},
      {"cut_in_idat.png", idatRgb8.substr(0, chunkAt(idatRgb8, "IDAT") + 14)},
      {"cut_in_idat_crc.png", withoutTail(idatRgb8, 12 + 2)},
      {"missing_iend.png", withoutTail(idatRgb8, 12)},
      {"cut_in_iend.png", withoutTail(idatRgb8, 3)},
      {"cut_in_skipped_chunk.png",
       encode(rgb8(), Extras().withBefore(ancillary)).substr(0, 33 + 8 + 2)},
      {"cut_in_interlaced.png", withoutTail(encode(rgb8Large(), Extras().withInterlace()), 30)},
      {"bad_ihdr_crc.png", badCrc(idatRgb8, "IHDR")},
      {"bad_idat_crc.png", badCrc(idatRgb8, "IDAT")},
      {"bad_iend_crc.png", badCrc(idatRgb8, "IEND")},
      {"bad_trns_crc.png",
       badCrc(encode(rgb8Trns(), Extras().withTrns(be16(200) + be16(100) + be16(50))), "tRNS")},
      {"bad_ancillary_crc.png", badCrc(encode(rgb8(), Extras().withBefore(ancillary)), "gAMA")},
      {"bad_unknown_critical_crc.png",
       badCrc(encode(rgb8(), Extras().withBefore(unknownCritical)), "RUNE")},
      {"bad_zlib_block.png", idatOnly(grey8(), badBlock)},
      {"bad_adler.png", idatOnly(grey8(), badAdler)},
      {"short_image_data.png", idatOnly(grey8(), shortData)},
      // The rows are all there, and then the stream goes wrong: its checksum covers the rows
      // only; it stops without its last block; an undefined code follows them.
      {"past_last_row_bad_adler.png", idatOnly(rgb8(), pastLastRow + be32(adler32Of(rowsRgb8)))},
      {"cut_after_last_row.png", idatOnly(rgb8(), kZlibHeader + storedBlock(rowsRgb8, false))},
      {"invalid_code_after_last_row.png",
       idatOnly(rgb8(), kZlibHeader + storedBlock(rowsRgb8, false) + invalidDistanceBlock())},
      {"two_plte.png", encode(indexed8(), Extras().withPlte(kPalette4).withBefore(
                                              chunk("PLTE", kPalette3)))},
      {"no_plte.png", encode(indexed8())},
      {"trns_after_idat.png", encode(grey8(), Extras().withAfter(chunk("tRNS", be16(1))))},
      {"trns_before_plte.png", kSignature + ihdr(3, 2, 8, kIndexed, false) + chunk("tRNS", "\x80") +
                                   chunk("PLTE", kPalette4) +
                                   chunk("IDAT", deflate(rawData(indexed8(), false))) +
                                   chunk("IEND", "")},
      {"trns_bad_length.png", encode(grey8(), Extras().withTrns("\x01"))},
      {"trns_with_alpha.png", encode(rgba8(), Extras().withTrns(be16(1) + be16(2) + be16(3)))},
      {"trns_twice.png",
       encode(grey8(), Extras().withTrns(be16(1)).withBefore(chunk("tRNS", be16(0))))},
      {"bit_depth_3.png", kSignature + ihdr(3, 2, 3, kGrey, false) + chunk("IEND", "")},
      {"zero_width.png", kSignature + ihdr(0, 2, 8, kGrey, false) + chunk("IEND", "")},
      // Bits above the bit depth in a grey or truecolour tRNS value are masked off: each is
      // its plain *_trns twin.
      {"grey8_trns_high_bits.png",
       encode({2, 1, kGrey, 8, {0x80, 0x40}}, Extras().withTrns(be16(0x0180)))},
      {"grey1_trns_high_bits.png", encode(grey1(), Extras().withTrns(be16(0x0101)))},
      {"grey2_trns_high_bits.png", encode(grey2(), Extras().withTrns(be16(0x0106)))},
      {"grey4_trns_high_bits.png", encode(grey4(), Extras().withTrns(be16(0x00f7)))},
      {"rgb8_trns_high_bits.png",
       encode(rgb8Trns(), Extras().withTrns(be16(0x01c8) + be16(0xff64) + be16(0x0232)))},
      // A palette in a grey image means nothing, before or after tRNS.
      {"grey8_trns_then_plte.png",
       encode(grey8Trns(), Extras().withTrns(be16(128)).withBefore(chunk("PLTE", kPalette3)))},
      // The far repeat under a header declaring a 256-byte window: damage, as to zlib.
      {"window_256_far_back.png",
       idatOnly(farRepeat(), declaringWindow(deflate(rawData(farRepeat(), false)), 0))},

      // Headers promising images whose buffers no machine here holds.
      {"huge_interlaced.png", kSignature + ihdr(100000, 100000, 16, kRgba, true) +
                                  chunk("IDAT", shortData) + chunk("IEND", "")},
      {"widest_interlaced.png", kSignature + ihdr(0x7fffffff, 0x7fffffff, 16, kRgba, true) +
                                    chunk("IDAT", shortData) + chunk("IEND", "")},
      {"widest_rows.png", kSignature + ihdr(0x7fffffff, 1, 16, kRgba, false) +
                              chunk("IDAT", shortData) + chunk("IEND", "")},
      // Legal and non-interlaced: streamed, so it fails only on its missing data.
      {"wide_streamed.png", kSignature + ihdr(20000000, 100000, 1, kGrey, false) +
                                chunk("IDAT", shortData) + chunk("IEND", "")},
  };
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_png_fixtures DIR\n");
    return 2;
  }
  for (const Fixture& fixture : fixtures()) {
    std::string path = std::string(argv[1]) + "/" + fixture.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << fixture.bytes;
    if (!out.good()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
