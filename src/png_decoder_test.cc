// The PNG decoder against the fixtures, through the RowSink protocol: what begin() is told,
// and that damage anywhere in a file fails before end().
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "byte_stream.h"
#include "png_decoder.h"
#include "png_test_util.h"

namespace {

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(PIXFORGE_SOURCE_DIR) + "/tests/fixtures/png/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

struct RecordingSink : RowSink {
  int begins = 0, rows = 0, ends = 0;
  int32_t width = -1, height = -1;
  bool alphaIsOne = false;

  void begin(int32_t w, int32_t h, bool alpha) override {
    ++begins;
    width = w;
    height = h;
    alphaIsOne = alpha;
  }
  void row(const Rgba16*) override { ++rows; }
  void end() override { ++ends; }
};

// Decodes bytes held in memory as if they were a file. Returns the DecodeError text, or ""
// when decoding succeeded.
std::string decodeBytes(const std::string& bytes, RecordingSink& sink) {
  int fd = memfd_create("png", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  std::string error;
  try {
    ByteStream in(fd, "memory");
    decodePng(in, sink);
  } catch (const DecodeError& e) {
    error = e.what();
  }
  close(fd);
  return error;
}

struct HeaderCase {
  std::string fixture;
  int32_t width, height;
  bool alphaIsOne;
};

TEST(PngDecoder, TellsTheSinkSizeAndWhetherAlphaIsExactlyOne) {
  const HeaderCase cases[] = {
      {"grey1.png", 9, 2, true},
      {"grey2.png", 5, 2, true},
      {"grey4.png", 3, 2, true},
      {"grey8.png", 3, 2, true},
      {"grey1_interlaced.png", 9, 2, true},
      {"grey16.png", 3, 2, false},
      {"grey8_trns.png", 3, 2, false},
      {"grey1_trns.png", 9, 2, false},
      {"rgb8.png", 3, 2, false},
      {"indexed8.png", 3, 2, false},
      {"greyalpha8.png", 3, 2, false},
      {"rgb8_9x9_interlaced.png", 9, 9, false},
      // Chunks the decoder does not use are read past, unknown critical ones included.
      {"rgb8_unknown_critical.png", 3, 2, false},
      {"rgb8_malformed_ancillary.png", 3, 2, false},
  };
  for (const HeaderCase& c : cases) {
    RecordingSink sink;
    EXPECT_EQ(decodeBytes(readFixture(c.fixture), sink), "") << c.fixture;
    EXPECT_EQ(sink.begins, 1) << c.fixture;
    EXPECT_EQ(sink.width, c.width) << c.fixture;
    EXPECT_EQ(sink.height, c.height) << c.fixture;
    EXPECT_EQ(sink.alphaIsOne, c.alphaIsOne) << c.fixture;
    EXPECT_EQ(sink.rows, c.height) << c.fixture;
    EXPECT_EQ(sink.ends, 1) << c.fixture;
  }
}

TEST(PngDecoder, ReadsPastChunksWithTheReservedBitSet) {
  // A lower-case third letter, ancillary and critical, before the image data and after it:
  // read past as the PNG standard asks, where libpng after 1.6.39 refuses the file. The fuzz
  // property shows libpng the file without them.
  const std::string good = readFixture("rgb8.png");
  const std::vector<png_test::ChunkSpan> chunks = png_test::chunksOf(good);
  const png_test::Decoded expected = png_test::decodeSamples(good);
  ASSERT_EQ(expected.error, "");
  for (const char* type : {"tRtI", "IDaT", "zzzz"}) {
    for (const png_test::ChunkSpan& before : {chunks[1], chunks.back()}) {
      std::string file = good;
      file.insert(before.at, png_test::chunk(type, "reserved"));
      const png_test::Decoded got = png_test::decodeSamples(file);
      EXPECT_EQ(got.error, "") << type << " before " << before.type;
      EXPECT_EQ(got.samples, expected.samples) << type << " before " << before.type;
      EXPECT_EQ(png_test::withoutReservedBitChunks(file), good);
      EXPECT_EQ(png_test::outcomeProblem(file), "") << type << " before " << before.type;
    }
  }
}

// Files whose every chunk kind, skipped ones included, is cut or damaged below.
const char* const kWholeFiles[] = {"rgb8.png",
                                   "rgb8_ancillary.png",
                                   "rgb8_unknown_critical.png",
                                   "rgb8_split_idat.png",
                                   "indexed4_trns_interlaced.png",
                                   "rgb8_9x9_interlaced.png",
                                   "indexed4_long_trns.png"};

TEST(PngDecoder, AFileCutOffAnywhereFailsAsUnexpectedEof) {
  for (const char* fixture : kWholeFiles) {
    const std::string whole = readFixture(fixture);
    for (size_t length = 0; length < whole.size(); ++length) {
      RecordingSink sink;
      EXPECT_EQ(decodeBytes(whole.substr(0, length), sink), "unexpected EOF")
          << fixture << " cut to " << length << " bytes";
      EXPECT_EQ(sink.ends, 0) << fixture << " cut to " << length << " bytes";
    }
  }
}

TEST(PngDecoder, AFlippedBitAnywhereFails) {
  for (const char* fixture : kWholeFiles) {
    const std::string whole = readFixture(fixture);
    for (size_t at = 0; at < whole.size(); ++at) {
      for (uint8_t bit : {0x01, 0x80}) {
        std::string damaged = whole;
        damaged[at] = char(damaged[at] ^ bit);
        RecordingSink sink;
        EXPECT_NE(decodeBytes(damaged, sink), "")
            << fixture << " byte " << at << " bit " << int(bit);
        EXPECT_EQ(sink.ends, 0) << fixture << " byte " << at;
      }
    }
  }
}

TEST(PngDecoder, ARowsWorthOfDamageAfterTheImageStillFails) {
  // The rows are all out before the last checks; end() must not follow them.
  for (const char* fixture :
       {"bad_idat_crc.png", "bad_iend_crc.png", "missing_iend.png", "cut_in_iend.png",
        "cut_in_idat_crc.png", "past_last_row_bad_adler.png", "cut_after_last_row.png",
        "invalid_code_after_last_row.png"}) {
    RecordingSink sink;
    EXPECT_NE(decodeBytes(readFixture(fixture), sink), "") << fixture;
    EXPECT_EQ(sink.ends, 0) << fixture;
  }
}

TEST(PngDecoder, AReadErrorKeepsTheFileSystemText) {
  // Reading a directory fails at the first read.
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  RecordingSink sink;
  std::string error;
  try {
    ByteStream in(fd, "/");
    decodePng(in, sink);
  } catch (const DecodeError& e) {
    error = e.what();
  }
  close(fd);
  EXPECT_EQ(error, "read /: is a directory");
  EXPECT_EQ(sink.begins, 0);
}

TEST(PngDecoder, RefusesAnInterlacedImageThatCannotBeHeldBeforeAllocating) {
  RecordingSink sink;
  EXPECT_EQ(
      decodeBytes(readFixture("huge_interlaced.png"), sink)
          .rfind("png: unsupported feature: image too large: 100000x100000 interlaced needs ", 0),
      0u);
  EXPECT_EQ(sink.begins, 0);
}

TEST(PngDecoder, RefusesAZlibHeaderThatRfc1950Does) {
  // A window of 64 KiB (CINFO 8, found by the fuzz target: ISA-L alone takes it), a preset
  // dictionary, another method, a bad check: each with its FCHECK and CRCs made right.
  const std::string good = readFixture("grey8.png");
  const std::vector<png_test::ChunkSpan> chunks = png_test::chunksOf(good);
  const png_test::ChunkSpan idat = chunks[1];
  ASSERT_EQ(idat.type, "IDAT");
  struct Header {
    uint8_t cmf, flg;
  };
  for (Header h : {Header{0x88, 0}, Header{0x78, 0x20}, Header{0x77, 0}, Header{0x78, 0x9d}}) {
    const bool badCheck = h.cmf == 0x78 && h.flg == 0x9d;
    if (!badCheck) h.flg = uint8_t(h.flg + (31 - (h.cmf * 256 + h.flg) % 31) % 31);
    std::string file = good;
    file[idat.at + 8] = char(h.cmf);
    file[idat.at + 9] = char(h.flg);
    png_test::fixCrc(file, idat);
    RecordingSink sink;
    EXPECT_EQ(decodeBytes(file, sink), "zlib: invalid compressed image data")
        << std::hex << int(h.cmf) << " " << int(h.flg);
  }
}

// One 8-bit grey row whose first 258 samples come again `distance` bytes later, and then
// `after` zero samples (with 100000 of them in dynamic blocks ISA-L holds distances to its
// window there, not everywhere near a stream's end), compressed with zlib's largest window
// and then declaring a window of 2^(8 + cinfo) bytes.
std::string farRepeatFile(uint32_t distance, unsigned cinfo, uint32_t after = 100000,
                          int strategy = Z_DEFAULT_STRATEGY) {
  std::mt19937 rng(distance);
  std::string samples(distance + 258 + after, '\0');
  for (uint32_t i = 0; i < distance; ++i) samples[i] = char(rng());
  std::copy_n(samples.begin(), 258, samples.begin() + distance);
  std::string zdata = png_test::compress('\0' + samples, 9, 15, strategy);
  zdata[0] = char(cinfo << 4 | 8);
  const unsigned flags = uint8_t(zdata[1]) & 0xe0;
  zdata[1] = char(flags + (31 - (uint8_t(zdata[0]) * 256 + flags) % 31) % 31);
  const png::Header h{uint32_t(samples.size()), 1, 8, png::kGrey, false};
  return png_test::kSignature + png_test::ihdr(h) + png_test::chunk("IDAT", zdata) +
         png_test::chunk("IEND", "");
}

TEST(PngDecoder, RefusesADistanceBeyondTheWindowTheZlibHeaderDeclares) {
  for (unsigned cinfo = 0; cinfo <= 7; ++cinfo) {
    const uint32_t window = 1u << (8 + cinfo);
    RecordingSink sink;
    EXPECT_EQ(decodeBytes(farRepeatFile(window, cinfo), sink), "") << "window " << window;
    EXPECT_EQ(sink.ends, 1);
    if (cinfo < 7) {
      EXPECT_EQ(decodeBytes(farRepeatFile(window + 1, cinfo), sink),
                "zlib: invalid compressed image data")
          << "window " << window;
    }
  }
}

TEST(PngDecoder, ADistanceBeyondTheDeclaredWindowFailsOrDecodesAsWithA32KiBWindow) {
  // ISA-L does not hold every distance to the declared window: in fixed-Huffman blocks one
  // byte beyond it passes at every window, in dynamic ones near the stream's end under the
  // smaller windows. What passes must be what the stream gives with a 32 KiB window (the
  // fuzz property's leniency, checked against libpng); what fails, fails as damage.
  for (int strategy : {Z_FIXED, Z_DEFAULT_STRATEGY}) {
    for (uint32_t after : {0u, 2000u, 100000u}) {
      for (unsigned cinfo = 0; cinfo < 7; ++cinfo) {
        const uint32_t window = 1u << (8 + cinfo);
        const std::string file = farRepeatFile(window + 1, cinfo, after, strategy);
        const std::string what = (strategy == Z_FIXED ? "fixed, window " : "dynamic, window ") +
                                 std::to_string(window) + ", " + std::to_string(after) + " after";
        // zlib holds a distance to the window only beyond what one inflate call has written.
        EXPECT_NE(png_test::zlibVerdict(file), png_test::ZlibVerdict::kDamaged) << what;
        EXPECT_EQ(png_test::outcomeProblem(file), "") << what;
        const std::string error = png_test::decodeSamples(file).error;
        EXPECT_TRUE(error.empty() || error == "zlib: invalid compressed image data")
            << what << ": " << error;
      }
    }
  }
}

// A 1x1 8-bit grey PNG of the sample 0x41 whose image data is one dynamic block with
// these code lengths (code-length code; literal/length code over the symbols 0, 0x41 and
// end-of-block; one distance code), written bit by bit.
std::string dynamicBlockFile(const std::map<unsigned, unsigned>& lengthCode,
                             const std::map<unsigned, unsigned>& literalCode,
                             unsigned distanceLength) {
  std::vector<int> bits;
  auto put = [&](unsigned v, unsigned n) {  // low bit first
    for (unsigned i = 0; i < n; ++i) bits.push_back(int(v >> i & 1));
  };
  // Canonical codes, written from their high bit.
  auto codes = [](const std::map<unsigned, unsigned>& lengths) {
    std::map<unsigned, std::pair<unsigned, unsigned>> out;
    unsigned code = 0;
    for (unsigned n = 1; n <= 15; ++n, code <<= 1) {
      for (const auto& [symbol, length] : lengths) {
        if (length == n) out[symbol] = {code++, n};
      }
    }
    return out;
  };
  auto emit = [&](const std::pair<unsigned, unsigned>& c) {
    for (unsigned i = c.second; i-- > 0;) bits.push_back(int(c.first >> i & 1));
  };
  const auto lc = codes(lengthCode), lit = codes(literalCode);
  put(1, 1);
  put(2, 2);
  put(0, 5);   // 257 literal/length codes
  put(0, 5);   // 1 distance code
  put(15, 4);  // all 19 code-length code lengths
  for (unsigned s : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15}) {
    put(lengthCode.count(s) ? lengthCode.at(s) : 0, 3);
  }
  unsigned next = 0;  // symbols 0..256, then the distance code
  for (const auto& [symbol, length] : literalCode) {
    for (unsigned zeros = symbol - next; zeros > 0;) {  // runs of 11 or more here
      const unsigned run = std::min(zeros, 138u);
      emit(lc.at(18));
      put(run - 11, 7);
      zeros -= run;
    }
    emit(lc.at(length));
    next = symbol + 1;
  }
  emit(lc.at(distanceLength));
  emit(lit.at(0));
  emit(lit.at(0x41));
  emit(lit.at(256));
  std::string deflate;
  for (size_t i = 0; i < bits.size(); i += 8) {
    int byte = 0;
    for (size_t k = 0; k < 8 && i + k < bits.size(); ++k) byte |= bits[i + k] << k;
    deflate += char(byte);
  }
  const std::string rows("\0\x41", 2);
  const uLong adler = adler32(1, reinterpret_cast<const Bytef*>(rows.data()), 2);
  const png::Header h{1, 1, 8, png::kGrey, false};
  return png_test::kSignature + png_test::ihdr(h) +
         png_test::chunk("IDAT", "\x78\x01" + deflate + png_test::be32(uint32_t(adler))) +
         png_test::chunk("IEND", "");
}

TEST(PngDecoder, TakesIncompleteHuffmanCodesThatZlibRefuses) {
  // The leniency of ISA-L, kept because checking would cost a second decoding pass: a code
  // that does not fill its code space decodes. Over-subscribed ones fail.
  struct Case {
    const char* what;
    std::map<unsigned, unsigned> lengthCode, literalCode;
    png_test::ZlibVerdict zlib;
  };
  const Case cases[] = {
      {"complete codes", {{18, 1}, {1, 2}, {2, 2}}, {{0, 1}, {0x41, 2}, {256, 2}},
       png_test::ZlibVerdict::kWhole},
      {"incomplete literal/length code", {{18, 1}, {1, 2}, {2, 2}},
       {{0, 2}, {0x41, 2}, {256, 2}}, png_test::ZlibVerdict::kIncompleteCode},
      {"incomplete code-length code", {{18, 1}, {1, 3}, {2, 3}}, {{0, 1}, {0x41, 2}, {256, 2}},
       png_test::ZlibVerdict::kIncompleteCode},
  };
  for (const Case& c : cases) {
    const std::string file = dynamicBlockFile(c.lengthCode, c.literalCode, 1);
    const png_test::Decoded got = png_test::decodeSamples(file);
    EXPECT_EQ(got.error, "") << c.what;
    EXPECT_EQ(got.samples, std::vector<uint8_t>{0x41}) << c.what;
    EXPECT_EQ(png_test::zlibVerdict(file), c.zlib) << c.what;
    EXPECT_EQ(png_test::outcomeProblem(file), "") << c.what;
  }
  const std::string overSubscribed =
      dynamicBlockFile({{18, 1}, {1, 2}, {2, 2}}, {{0, 1}, {0x41, 1}, {256, 2}}, 1);
  EXPECT_EQ(png_test::decodeSamples(overSubscribed).error, "zlib: invalid compressed image data");
}

TEST(PngDecoder, StreamsAHugeNonInterlacedImage) {
  // 20000000 x 100000 would need 250 GB whole; row by row it is only refused for its data.
  RecordingSink sink;
  EXPECT_EQ(decodeBytes(readFixture("wide_streamed.png"), sink),
            "png: invalid format: IDAT stream too short");
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.width, 20000000);
  EXPECT_EQ(sink.ends, 0);
}


// ---------------------------------------------------------------------------------------
// The samples, before the colour rule, against libpng's.

struct Kind {
  uint8_t colourType, depth;
};
constexpr Kind kKinds[] = {{png::kGrey, 1},      {png::kGrey, 2},      {png::kGrey, 4},
                           {png::kGrey, 8},      {png::kGrey, 16},     {png::kRgb, 8},
                           {png::kRgb, 16},      {png::kIndexed, 1},   {png::kIndexed, 2},
                           {png::kIndexed, 4},   {png::kIndexed, 8},   {png::kGreyAlpha, 8},
                           {png::kGreyAlpha, 16}, {png::kRgba, 8},      {png::kRgba, 16}};

// PLTE and tRNS as the decoder reports them, in their chunks' byte form.
std::string paletteBytes(const png::Colours& c) {
  std::string out;
  for (uint32_t i = 0; i < c.paletteSize; ++i) {
    out += {char(c.palette[i].red), char(c.palette[i].green), char(c.palette[i].blue)};
  }
  return out;
}

std::string transparencyBytes(const png::Colours& c, const png::Header& h, size_t paletteTrns) {
  if (!c.hasTrns) return "";
  if (h.colourType == png::kGrey) return png_test::be16(c.trnsGrey);
  if (h.colourType == png::kRgb) {
    return png_test::be16(c.trnsRed) + png_test::be16(c.trnsGreen) + png_test::be16(c.trnsBlue);
  }
  std::string out;
  for (size_t i = 0; i < paletteTrns; ++i) out += char(c.palette[i].alpha);
  return out;
}

// Why the decoder's view of `file` differs from libpng's, or "".
std::string differenceFromLibpng(const std::string& file) {
  const png_test::Reference ref = png_test::libpngDecode(file);
  if (!ref.error.empty()) return "libpng: " + ref.error;
  const png_test::Decoded got = png_test::decodeSamples(file);
  if (!got.error.empty()) return "decoder: " + got.error;
  if (png_test::withoutPadding(got.samples, got.header) !=
      png_test::withoutPadding(ref.samples, ref.header)) {
    return "samples differ";
  }
  if (paletteBytes(got.colours) != ref.plte) return "PLTE differs";
  // libpng keeps a grey or truecolour tRNS value as stored, bits above the depth included.
  std::string trns = ref.trns;
  if (got.header.colourType != png::kIndexed && got.header.depth < 16) {
    for (size_t i = 0; i < trns.size(); i += 2) trns[i] = 0;
    for (size_t i = 1; i < trns.size(); i += 2) {
      trns[i] = char(uint8_t(trns[i]) & ((1u << got.header.depth) - 1));
    }
  }
  if (transparencyBytes(got.colours, got.header, ref.trns.size()) != trns) {
    return "tRNS differs";
  }
  const png_test::ReferencePixels pixels = png_test::libpngPixels(file);
  if (!pixels.error.empty()) return "libpng expanding: " + pixels.error;
  if (got.pixels != pixels.pixels) return "pixels after the colour rule differ";
  return "";
}

TEST(PngDecoderReference, PixelsAfterTheColourRuleEqualLibpngsForTransparentFixtures) {
  // libpng expands each to RGBA with tRNS as alpha; tRNS values with bits above the bit
  // depth are masked first.
  for (const char* fixture :
       {"grey1_trns.png", "grey2_trns.png", "grey4_trns.png", "grey8_trns.png",
        "grey16_trns.png", "rgb8_trns.png", "rgb16_trns.png", "grey8_trns_high_bits.png",
        "grey1_trns_high_bits.png", "grey2_trns_high_bits.png", "grey4_trns_high_bits.png",
        "rgb8_trns_high_bits.png", "grey8_trns_then_plte.png", "indexed4_trns.png",
        "grey16_trns_interlaced.png", "indexed4_trns_interlaced.png"}) {
    const std::string file = readFixture(fixture);
    const png_test::Decoded got = png_test::decodeSamples(file);
    const png_test::ReferencePixels ref = png_test::libpngPixels(file);
    ASSERT_EQ(got.error, "") << fixture;
    ASSERT_EQ(ref.error, "") << fixture;
    EXPECT_TRUE(got.pixels == ref.pixels) << fixture;
  }
}

TEST(PngDecoderReference, SamplesEqualLibpngsForEveryKindSizeAndLayout) {
  // Sizes 1 to 17 each way cover every Adam7 pass empty and not, and rows whose last byte
  // holds 1 to 8 samples; filter types are drawn per scanline, IDAT splits anywhere.
  std::mt19937 rng(14);
  int failures = 0;
  for (const Kind& kind : kKinds) {
    for (bool interlaced : {false, true}) {
      for (uint32_t width = 1; width <= 17; ++width) {
        for (uint32_t height = 1; height <= 17; ++height) {
          const png::Header h{width, height, kind.depth, kind.colourType, interlaced};
          const std::string file = png_test::encode(png_test::randomImage(h, rng), rng);
          const std::string why = differenceFromLibpng(file);
          EXPECT_EQ(why, "") << "colour type " << int(kind.colourType) << ", depth "
                             << int(kind.depth) << ", " << width << "x" << height
                             << (interlaced ? " interlaced" : "");
          if (!why.empty() && ++failures == 10) FAIL() << "stopping after 10 differences";
        }
      }
    }
  }
}

TEST(PngDecoderReference, StreamsWithEveryWindowSizeEqualLibpngs) {
  // The declared window is ISA-L's limit: what zlib writes keeping to it must decode.
  std::mt19937 rng(1950);
  for (int windowBits = 9; windowBits <= 15; ++windowBits) {
    for (const Kind& kind : {Kind{png::kRgb, 8}, Kind{png::kGrey, 2}, Kind{png::kRgba, 16}}) {
      const png::Header h{uint32_t(200 + rng() % 300), 30, kind.depth, kind.colourType, false};
      const std::string file =
          png_test::kSignature + png_test::ihdr(h) +
          png_test::chunk("IDAT", png_test::compress(png_test::scanlines(
                                                         png_test::randomImage(h, rng), rng),
                                                     9, windowBits)) +
          png_test::chunk("IEND", "");
      EXPECT_EQ(uint8_t(file[41]) >> 4, windowBits - 8);  // CINFO as declared
      EXPECT_EQ(differenceFromLibpng(file), "") << "window bits " << windowBits;
    }
  }
}

TEST(PngDecoderReference, LargerRowsThroughEveryFilterEqualLibpngs) {
  // Rows long enough for the vector kernels' loops, and streams of several 64 KiB inputs.
  std::mt19937 rng(1414);
  for (const Kind& kind : kKinds) {
    for (bool interlaced : {false, true}) {
      const png::Header h{uint32_t(300 + rng() % 50), uint32_t(40 + rng() % 20), kind.depth,
                          kind.colourType,
                          interlaced};
      const std::string file = png_test::encode(png_test::randomImage(h, rng), rng);
      EXPECT_EQ(differenceFromLibpng(file), "")
          << "colour type " << int(kind.colourType) << ", depth " << int(kind.depth) << ", "
          << h.width << "x" << h.height << (interlaced ? " interlaced" : "");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Damage inside chunks whose CRCs are then made right again: the decoder, not the CRC
// check, must catch it, or the file must still be one that zlib and libpng take whole.

TEST(PngDecoderDamage, ChangedChunkContentWithGoodCrcsFailsOrIsStillAWholePicture) {
  std::mt19937 rng(80);
  std::vector<std::string> files;
  for (const char* fixture : {"rgb8.png", "rgb8_9x9.png", "rgb8_9x9_interlaced.png",
                              "indexed4_trns.png", "grey16_trns.png", "rgb8_split_idat.png",
                              "rgba16.png", "grey1_interlaced.png"}) {
    files.push_back(readFixture(fixture));
  }
  // And random files of every kind, so that damage meets every filter and layout.
  for (const Kind& kind : kKinds) {
    const png::Header h{1 + uint32_t(rng() % 12), 1 + uint32_t(rng() % 12), kind.depth,
                        kind.colourType, rng() % 2 == 0};
    files.push_back(png_test::encode(png_test::randomImage(h, rng), rng));
  }
  int passed = 0, tried = 0;
  for (const std::string& whole : files) {
    for (const png_test::ChunkSpan& chunk : png_test::chunksOf(whole)) {
      for (uint32_t i = 0; i < chunk.length; ++i) {
        for (uint8_t bit : {0x01, 0x10, 0x80}) {
          std::string damaged = whole;
          damaged[chunk.at + 8 + i] = char(damaged[chunk.at + 8 + i] ^ bit);
          png_test::fixCrc(damaged, chunk);
          bool decoded = false;
          const std::string problem = png_test::outcomeProblem(damaged, &decoded);
          ASSERT_EQ(problem, "") << chunk.type << " byte " << i << " bit " << int(bit);
          ++tried;
          passed += decoded;
        }
      }
    }
  }
  // Most damage fails; what passes changed samples or read-past chunks only.
  EXPECT_LT(passed, tried / 2) << passed << " of " << tried << " damaged files decoded";
}

}  // namespace
