// PNG sources end to end: every colour type, bit depth and transparency at its own size
// (the colour rule alone decides the bytes), and the files that must be refused.
#include <cctype>
#include <cstdio>
#include <ostream>
#include <filesystem>
#include <string>

#include "harness.h"

namespace {

std::string withoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The fixture rgb8_9x9*.png: pixel (x, y) is (28x, 28y, 3(9x + y)), written unchanged.
std::string expected9x9() {
  std::string text;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      char pixel[7];
      std::snprintf(pixel, sizeof pixel, "%02x%02x%02x", 28 * x, 28 * y, 3 * (9 * x + y));
      text += pixel;
    }
  }
  return text;
}

struct PixelCase {
  std::string fixture;
  int width, height;
  std::string pixels;  // panel pixel text, blanks between pixels for reading
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.fixture << " at " << c.width << "x" << c.height; }

std::string caseName(const std::string& fixture) {
  std::string name = fixture.substr(0, fixture.find('.'));
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class PngUnscaledTest : public E2eTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PngUnscaledTest, WritesTheColourRuleOfEveryPixel) {
  const PixelCase& c = GetParam();
  copyFixture("png/" + c.fixture, c.fixture);
  const std::string size = sizeText(c.width, c.height);
  const std::string cache = (dir() / "cache").string();
  RunResult r = run({"-size", size, "-image", c.fixture, "-cache-dir", cache, "-output", "out.bin"});

  const std::string pixels = withoutBlanks(c.pixels);
  const std::string base = c.fixture.substr(0, c.fixture.rfind('.'));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Loaded: " + (dir() / c.fixture).string() + " (png, " + size + ")\n" +
                       "Cached: " + cache + "/" + base + "_" + size + ".bin\n" +
                       "Generated: out.bin (" + size + ", " + std::to_string(pixels.size()) +
                       " bytes)\n");
  EXPECT_EQ(readFileOrFail(dir() / "out.bin"), pixels);
  EXPECT_EQ(readFileOrFail(dir() / "cache" / (base + "_" + size + ".bin")), pixels);
}

// Grey widened by bit replication; tRNS clears exactly its own value (at full 16 bits);
// alpha premultiplied; palette entries beyond PLTE opaque black, tRNS alpha only for the
// first entries; interlaced files equal their plain twins; chunks other than IHDR, PLTE,
// tRNS, IDAT and IEND change nothing.
const PixelCase kUnscaled[] = {
    {"grey1.png", 9, 2,
     "000000 ffffff 000000 000000 ffffff ffffff 000000 ffffff ffffff "
     "ffffff 000000 ffffff ffffff 000000 000000 ffffff 000000 000000"},
    {"grey2.png", 5, 2, "000000 555555 aaaaaa ffffff 000000 ffffff aaaaaa 555555 000000 ffffff"},
    {"grey4.png", 3, 2, "000000 111111 777777 888888 eeeeee ffffff"},
    {"grey8.png", 3, 2, "000000 010101 7f7f7f 808080 fefefe ffffff"},
    {"grey16.png", 3, 2, "000000 000000 808080 7f7f7f ffffff 010101"},
    {"grey1_trns.png", 9, 2,  // white is the transparent grey
     "000000 000000 000000 000000 000000 000000 000000 000000 000000 "
     "000000 000000 000000 000000 000000 000000 000000 000000 000000"},
    {"grey2_trns.png", 5, 2, "000000 555555 000000 ffffff 000000 ffffff 000000 555555 000000 ffffff"},
    {"grey4_trns.png", 3, 2, "000000 111111 000000 888888 eeeeee ffffff"},
    {"grey8_trns.png", 3, 2, "000000 7f7f7f 000000 818181 000000 ffffff"},
    {"grey16_trns.png", 3, 2, "000000 808080 818181 ffffff 000000 000000"},
    {"rgb8.png", 3, 2, "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    {"rgb8_trns.png", 3, 2, "000000 c86433 000000 ffffff 000000 c76432"},
    {"rgb16.png", 3, 2, "ff0000 807f00 12569a 00ffff 000000 ffffff"},
    {"rgb16_trns.png", 3, 2, "000000 12569a ffffff 12569a 000000 000000"},
    {"greyalpha8.png", 3, 2, "ffffff 808080 7f7f7f 646464 000000 000000"},
    {"greyalpha16.png", 3, 2, "ffffff 808080 404040 656565 000000 000000"},
    {"rgba8.png", 3, 2, "ff0000 808080 643219 000000 7f7f7f 000000"},
    {"rgba16.png", 3, 2, "ff8000 808080 643219 000000 808080 7f7f7f"},
    {"indexed1.png", 9, 2,
     "ff0000 0000ff ff0000 ff0000 0000ff 0000ff ff0000 0000ff 0000ff "
     "0000ff ff0000 0000ff 0000ff ff0000 ff0000 0000ff ff0000 ff0000"},
    {"indexed2.png", 5, 2, "ff0000 00ff00 0000ff c86432 ff0000 c86432 0000ff 00ff00 ff0000 c86432"},
    {"indexed4.png", 3, 2, "ff0000 00ff00 c86432 000000 000000 c86432"},
    {"indexed8.png", 3, 2, "ff0000 00ff00 0000ff c86432 000000 000000"},
    {"indexed1_trns.png", 9, 2,
     "800000 0000ff 800000 800000 0000ff 0000ff 800000 0000ff 0000ff "
     "0000ff 800000 0000ff 0000ff 800000 800000 0000ff 800000 800000"},
    {"indexed2_trns.png", 5, 2, "000000 008000 0000ff c86432 000000 c86432 0000ff 008000 000000 c86432"},
    {"indexed4_trns.png", 3, 2, "800000 000000 c86432 000000 000000 c86432"},
    {"indexed8_trns.png", 3, 2, "000000 008000 0000ff c86432 000000 000000"},
    {"grey1_interlaced.png", 9, 2,
     "000000 ffffff 000000 000000 ffffff ffffff 000000 ffffff ffffff "
     "ffffff 000000 ffffff ffffff 000000 000000 ffffff 000000 000000"},
    {"grey16_trns_interlaced.png", 3, 2, "000000 808080 818181 ffffff 000000 000000"},
    {"rgba8_interlaced.png", 3, 2, "ff0000 808080 643219 000000 7f7f7f 000000"},
    {"indexed4_trns_interlaced.png", 3, 2, "800000 000000 c86432 000000 000000 c86432"},
    {"rgb8_9x9.png", 9, 9, expected9x9()},
    {"rgb8_9x9_interlaced.png", 9, 9, expected9x9()},
    {"rgb8_ancillary.png", 3, 2, "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    {"rgb8_malformed_ancillary.png", 3, 2, "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    {"rgb8_unknown_critical.png", 3, 2, "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    {"rgb8_split_idat.png", 3, 2, "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    {"worked_example.png", 2, 1, "ff0000 808080"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, PngUnscaledTest, ::testing::ValuesIn(kUnscaled),
                         [](const auto& info) { return caseName(info.param.fixture); });

TEST_F(E2eTest, APngUnderAJpegNameLoadsAsPng) {
  copyFixture("png/rgb8.png", "logo.jpg");
  RunResult r = run({"-size", "3x2", "-image", "logo.jpg", "-cache-dir", "cache", "-output", "out.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Loaded: " + (dir() / "logo.jpg").string() + " (png, 3x2)");
  EXPECT_EQ(readFileOrFail(dir() / "out.bin"), "ff000000ff000000ffc86432010203ffffff");
}

struct FailureCase {
  std::string fixture;
  std::string text;  // the decoder's text in "cannot decode image PATH: TEXT"
  bool prefixOnly = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.fixture; }

class PngFailureTest : public E2eTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PngFailureTest, EndsWithOneFatalLineAndWritesNothing) {
  const FailureCase& c = GetParam();
  copyFixture("png/" + c.fixture, c.fixture);
  RunResult r = run({"-size", "3x2", "-image", c.fixture, "-cache-dir", "cache", "-output", "out.bin"});

  const std::string line = "TS cannot decode image " + (dir() / c.fixture).string() + ": " + c.text;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");  // no "Loaded" line for a file that did not decode
  if (c.prefixOnly) {
    EXPECT_EQ(r.err.substr(0, line.size()), line);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  } else {
    EXPECT_EQ(r.err, line + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir() / "out.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "cache"));
}

const FailureCase kFailures[] = {
    {"empty.png", "image: unknown format"},
    {"text.png", "image: unknown format"},
    {"cut_in_signature.png", "image: unknown format"},
    {"cut_after_signature.png", "unexpected EOF"},
    {"cut_in_ihdr.png", "unexpected EOF"},
    {"cut_after_ihdr.png", "unexpected EOF"},
    {"cut_in_idat.png", "unexpected EOF"},
    {"cut_in_idat_crc.png", "unexpected EOF"},
    {"missing_iend.png", "unexpected EOF"},
    {"cut_in_iend.png", "unexpected EOF"},
    {"cut_in_skipped_chunk.png", "unexpected EOF"},
    {"cut_in_interlaced.png", "unexpected EOF"},
    {"bad_ihdr_crc.png", "png: invalid format: invalid chunk checksum"},
    {"bad_idat_crc.png", "png: invalid format: invalid chunk checksum"},
    {"bad_iend_crc.png", "png: invalid format: invalid chunk checksum"},
    {"bad_trns_crc.png", "png: invalid format: invalid chunk checksum"},
    {"bad_ancillary_crc.png", "png: invalid format: invalid gAMA chunk checksum"},
    {"bad_unknown_critical_crc.png", "png: invalid format: invalid RUNE chunk checksum"},
    {"bad_zlib_block.png", "zlib: invalid compressed image data"},
    {"bad_adler.png", "zlib: invalid compressed image data"},
    {"short_image_data.png", "png: invalid format: IDAT stream too short"},
    {"no_plte.png", "png: invalid format: missing PLTE for indexed image"},
    {"zero_width.png", "png: invalid format: invalid image width"},
    {"bit_depth_3.png", "png: unsupported feature: invalid bit depth"},
    {"huge_interlaced.png", "png: unsupported feature: image too large: 100000x100000 interlaced needs ", true},
    {"widest_interlaced.png", "png: unsupported feature: image too large (arithmetic overflow)"},
    {"widest_rows.png", "png: unsupported feature: image too large (arithmetic overflow)"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, PngFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return caseName(info.param.fixture); });

TEST_F(E2eTest, ADirectoryIsAnUnknownFormat) {
  std::filesystem::create_directory(dir() / "folder.png");
  RunResult r = run({"-size", "3x2", "-image", "folder.png", "-cache-dir", "cache", "-output", "out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "TS cannot decode image " + (dir() / "folder.png").string() + ": image: unknown format\n");
}

}  // namespace
