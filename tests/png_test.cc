// PNG sources end to end: every colour type, bit depth and transparency at its own size
// (the colour rule alone decides the bytes) and scaled, and the files that must be refused.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>

#include "harness.h"

namespace {

// Removes spaces and nothing else. The program's text has no separators, while the tables below
// set the pixels apart for the reader.
std::string withoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

// The fixture rgb8_9x9*.png: pixel (x, y) is (28x, 28y, 3(9x + y)), written unchanged.
std::string expected9x9() {
  std::string text;
  // Rows from the top and pixels from the left, the order in which the panel text lists them.
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      char pixel[7];
      // The largest channel values are 28 * 8 = 224 and 3 * (9 * 8 + 8) = 240, so two hex digits
      // always hold a channel, and six digits with the closing null fill the 7 bytes. Pixel (1, 0)
      // gives 1c001b.
      std::snprintf(pixel, sizeof pixel, "%02x%02x%02x", 28 * x, 28 * y, 3 * (9 * x + y));
      text += pixel;
    }
  }
  return text;
}

// One conversion. The two sizes also decide the expected messages: when they are equal, no
// resizing line may appear. The byte count in the last message comes from the length of the pixel
// text once its blanks are gone, so a row needs no separate count.
struct PixelCase {
  std::string fixture;
  std::string source;  // the fixture's own size
  std::string target;  // the -size value
  std::string pixels;  // panel pixel text, blanks between pixels for reading
};

// Gives the target as well, because one fixture can stand in several rows: red_alpha128.png is
// scaled to three sizes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.fixture << " to " << c.target; }

// Used where scaling must leave one flat colour: red_alpha128.png at 5x7 expects 800000
// thirty-five times.
std::string repeated(const std::string& pixel, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += pixel;
  return text;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and wants each name
// once per instantiation. The text from the first dot on is cut off, so rgb8.png becomes rgb8;
// fixtures that differ only after that dot, or only in punctuation, would clash.
std::string caseName(const std::string& fixture) {
  std::string name = fixture.substr(0, fixture.find('.'));
  for (char& c : name) {
    // The cast matters because isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Shared by the Unscaled and Scaled tables, so one test body holds both to the same messages,
// output file and cache entry.
class PngPixelTest : public E2eTest, public ::testing::WithParamInterface<PixelCase> {};

// Checks a whole successful run: exit status, both streams to the letter, then the output file and
// the cache entry, which must hold the same text.
TEST_P(PngPixelTest, WritesTheExactPanelText) {
  const PixelCase& c = GetParam();
  copyFixture("png/" + c.fixture, c.fixture);
  const std::string cache = (dir() / "cache").string();
  RunResult r =
      run({"-size", c.target, "-image", c.fixture, "-cache-dir", cache, "-output", "out.bin"});

  const std::string pixels = withoutBlanks(c.pixels);
  const std::string base = c.fixture.substr(0, c.fixture.rfind('.'));
  // The entry is named after the image without its extension and the target size, as in
  // rgb8_3x2.bin. The target goes in just as the row writes it, so rows must use the plain
  // WIDTHxHEIGHT form.
  const std::string cacheName = base + "_" + c.target + ".bin";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The messages come in the order of the work: load, resize if the sizes differ, cache, generate.
  // The load line gives the source size and the last one the target. The count is six bytes for
  // each pixel, so 36 for 3x2.
  EXPECT_EQ(r.out, "Loaded: " + shownPath(dir() / c.fixture) + " (png, " + c.source + ")\n" +
                       (c.source == c.target ? "" : "Resizing to " + c.target + "...\n") +
                       "Cached: " + shownRelative(cache + "/" + cacheName) + "\n" + "Generated: out.bin (" +
                       c.target + ", " + std::to_string(pixels.size()) + " bytes)\n");
  EXPECT_EQ(readFileOrFail(dir() / "out.bin"), pixels);
  EXPECT_EQ(readFileOrFail(dir() / "cache" / cacheName), pixels);
}

// Nine pixels that serve the 9x1 and the 1x9 files alike: the panel text has no row breaks, so a
// row and a column of the same pixels read the same.
const std::string kRow9 = "ff0000 00ff00 0000ff c86432 010203 ffffff 000000 090807 040506";
// Two-bit grey repeated to eight bits has four levels: 00, 55, aa and ff.
const std::string kGrey2Row24 =
    "000000 555555 aaaaaa ffffff ffffff aaaaaa 555555 000000 000000 000000 555555 555555 "
    "aaaaaa aaaaaa ffffff ffffff 000000 ffffff 000000 ffffff 555555 aaaaaa 555555 aaaaaa";

// Grey widened by bit replication; tRNS clears exactly its own value (at full 16 bits);
// alpha premultiplied; palette entries beyond PLTE opaque black, tRNS alpha only for the
// first entries (a tRNS longer than PLTE included); interlaced files equal their plain
// twins; chunks other than IHDR, PLTE, tRNS, IDAT and IEND change nothing.
const PixelCase kUnscaled[] = {
    {"grey1.png", "9x2", "9x2",
     "000000 ffffff 000000 000000 ffffff ffffff 000000 ffffff ffffff "
     "ffffff 000000 ffffff ffffff 000000 000000 ffffff 000000 000000"},
    {"grey2.png", "5x2", "5x2",
     "000000 555555 aaaaaa ffffff 000000 ffffff aaaaaa 555555 000000 ffffff"},
    {"grey4.png", "3x2", "3x2", "000000 111111 777777 888888 eeeeee ffffff"},
    {"grey8.png", "3x2", "3x2", "000000 010101 7f7f7f 808080 fefefe ffffff"},
    {"grey16.png", "3x2", "3x2", "000000 000000 808080 7f7f7f ffffff 010101"},
    {"grey1_trns.png", "9x2", "9x2",  // white is the transparent grey
     "000000 000000 000000 000000 000000 000000 000000 000000 000000 "
     "000000 000000 000000 000000 000000 000000 000000 000000 000000"},
    {"grey2_trns.png", "5x2", "5x2",
     "000000 555555 000000 ffffff 000000 ffffff 000000 555555 000000 ffffff"},
    {"grey4_trns.png", "3x2", "3x2", "000000 111111 000000 888888 eeeeee ffffff"},
    {"grey8_trns.png", "3x2", "3x2", "000000 7f7f7f 000000 818181 000000 ffffff"},
    {"grey16_trns.png", "3x2", "3x2", "000000 808080 818181 ffffff 000000 000000"},
    {"rgb8.png", "3x2", "3x2", "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    {"rgb8_trns.png", "3x2", "3x2", "000000 c86433 000000 ffffff 000000 c76432"},
    {"rgb16.png", "3x2", "3x2", "ff0000 807f00 12569a 00ffff 000000 ffffff"},
    {"rgb16_trns.png", "3x2", "3x2", "000000 12569a ffffff 12569a 000000 000000"},
    {"greyalpha8.png", "3x2", "3x2", "ffffff 808080 7f7f7f 646464 000000 000000"},
    {"greyalpha16.png", "3x2", "3x2", "ffffff 808080 404040 656565 000000 000000"},
    {"rgba8.png", "3x2", "3x2", "ff0000 808080 643219 000000 7f7f7f 000000"},
    {"rgba16.png", "3x2", "3x2", "ff8000 808080 643219 000000 808080 7f7f7f"},
    {"indexed1.png", "9x2", "9x2",
     "ff0000 0000ff ff0000 ff0000 0000ff 0000ff ff0000 0000ff 0000ff "
     "0000ff ff0000 0000ff 0000ff ff0000 ff0000 0000ff ff0000 ff0000"},
    {"indexed2.png", "5x2", "5x2",
     "ff0000 00ff00 0000ff c86432 ff0000 c86432 0000ff 00ff00 ff0000 c86432"},
    {"indexed4.png", "3x2", "3x2", "ff0000 00ff00 c86432 000000 000000 c86432"},
    {"indexed8.png", "3x2", "3x2", "ff0000 00ff00 0000ff c86432 000000 000000"},
    {"indexed1_trns.png", "9x2", "9x2",
     "800000 0000ff 800000 800000 0000ff 0000ff 800000 0000ff 0000ff "
     "0000ff 800000 0000ff 0000ff 800000 800000 0000ff 800000 800000"},
    {"indexed2_trns.png", "5x2", "5x2",
     "000000 008000 0000ff c86432 000000 c86432 0000ff 008000 000000 c86432"},
    {"indexed4_trns.png", "3x2", "3x2", "800000 000000 c86432 000000 000000 c86432"},
    {"indexed8_trns.png", "3x2", "3x2", "000000 008000 0000ff c86432 000000 000000"},
    {"indexed4_long_trns.png", "3x2", "3x2", "800000 000000 32190c 000000 000000 32190c"},
    {"grey1_interlaced.png", "9x2", "9x2",
     "000000 ffffff 000000 000000 ffffff ffffff 000000 ffffff ffffff "
     "ffffff 000000 ffffff ffffff 000000 000000 ffffff 000000 000000"},
    {"grey16_trns_interlaced.png", "3x2", "3x2", "000000 808080 818181 ffffff 000000 000000"},
    {"rgba8_interlaced.png", "3x2", "3x2", "ff0000 808080 643219 000000 7f7f7f 000000"},
    {"indexed4_trns_interlaced.png", "3x2", "3x2", "800000 000000 c86432 000000 000000 c86432"},
    {"rgb8_9x9.png", "9x9", "9x9", expected9x9()},
    {"rgb8_9x9_interlaced.png", "9x9", "9x9", expected9x9()},
    {"rgb8_ancillary.png", "3x2", "3x2", "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    {"rgb8_malformed_ancillary.png", "3x2", "3x2", "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    {"rgb8_unknown_critical.png", "3x2", "3x2", "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    {"rgb8_split_idat.png", "3x2", "3x2", "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    {"worked_example.png", "2x1", "2x1", "ff0000 808080"},
    // One pixel tall or wide and interlaced, equal to their plain twins.
    {"worked_example_interlaced.png", "2x1", "2x1", "ff0000 808080"},
    {"rgb8_9x1.png", "9x1", "9x1", kRow9},
    {"rgb8_9x1_interlaced.png", "9x1", "9x1", kRow9},
    {"rgb8_1x9.png", "1x9", "1x9", kRow9},
    {"rgb8_1x9_interlaced.png", "1x9", "1x9", kRow9},
    {"grey2_24x1.png", "24x1", "24x1", kGrey2Row24},
    {"grey2_24x1_interlaced.png", "24x1", "24x1", kGrey2Row24},
    // A complete stream with a good checksum that holds more than the rows.
    {"rgb8_data_after_rows.png", "3x2", "3x2", "ff0000 00ff00 0000ff c86432 010203 ffffff"},
    // A tRNS value with bits above the bit depth is masked to it: 0x0180 at 8 bits is the
    // grey 0x80 (more of them below, against their twins).
    {"grey8_trns_high_bits.png", "2x1", "2x1", "000000 404040"},
};

// Tests are named after the fixture alone, so a fixture may stand in this table only once.
// Comparing rows shows the rules at work: ff0000 in indexed1.png becomes 800000 in
// indexed1_trns.png, since alpha is multiplied into the colour, and a fully transparent pixel ends
// as 000000 whatever its colour was.
INSTANTIATE_TEST_SUITE_P(Unscaled, PngPixelTest, ::testing::ValuesIn(kUnscaled),
                         [](const auto& info) { return caseName(info.param.fixture); });

// The scaler reads each kind at its full 16-bit premultiplied value (expected bytes worked
// out independently with the kernel's double arithmetic), and the scaler's pixel facts.
const PixelCase kScaled[] = {
    {"black_white_2x1.png", "2x1", "4x1", "000000 404040 bfbfbf ffffff"},
    {"grey_ramp_4x1.png", "4x1", "2x1", "3c3c3c c3c3c3"},
    {"red_alpha128.png", "3x2", "1x1", "800000"},
    {"red_alpha128.png", "3x2", "2x2", repeated("800000", 4)},
    {"red_alpha128.png", "3x2", "5x7", repeated("800000", 35)},
    {"worked_example.png", "2x1", "3x1", "ff0000 c04040 808080"},
    {"grey16_carry_2x1.png", "2x1", "1x1", "010101"},  // 8-bit samples would give 000000
    {"grey1.png", "9x2", "4x3",
     "6d6d6d 515151 b5b5b5 cccccc 808080 808080 7f7f7f 808080 929292 aeaeae 4a4a4a 333333"},
    {"grey1_interlaced.png", "9x2", "4x3",
     "6d6d6d 515151 b5b5b5 cccccc 808080 808080 7f7f7f 808080 929292 aeaeae 4a4a4a 333333"},
    {"grey1_trns.png", "9x2", "4x3", repeated("000000", 12)},
    {"grey2.png", "5x2", "3x3", "242424 aaaaaa 6d6d6d 7f7f7f 808080 808080 dbdbdb 555555 929292"},
    {"grey2_trns.png", "5x2", "3x3",
     "242424 4b4b4b 6d6d6d 5b5b5b 3d3d3d 808080 929292 2f2f2f 929292"},
    {"grey4.png", "3x2", "5x1", "444444 5c5c5c 808080 a3a3a3 bbbbbb"},
    {"grey4_trns.png", "3x2", "5x1", "444444 5c5c5c 808080 808080 7f7f7f"},
    {"grey8.png", "3x2", "5x1", "404040 595959 808080 a6a6a6 bfbfbf"},
    {"grey8_trns.png", "3x2", "5x1", "404040 404040 3f3f3f 666666 7f7f7f"},
    {"grey16.png", "3x2", "5x1", "3f3f3f 595959 808080 5a5a5a 414141"},
    {"grey16_trns.png", "3x2", "5x1", "808080 666666 404040 404040 414141"},
    {"grey16_trns_interlaced.png", "3x2", "5x1", "808080 666666 404040 404040 414141"},
    {"rgb8.png", "3x2", "5x1", "e43219 89510f 008101 4d809a 7f7fff"},
    {"rgb8_trns.png", "3x2", "5x1", "808080 746057 643219 643219 633219"},
    {"rgb16.png", "3x2", "5x1", "807f7f 66654c 403f00 6c807b 89abcd"},
    {"rgb16_trns.png", "3x2", "5x1", "092b4d 092b4d 092b4d 505e6b 7f7f7f"},
    {"greyalpha8.png", "3x2", "5x1", "b2b2b2 848484 404040 3f3f3f 3f3f3f"},
    {"greyalpha16.png", "3x2", "5x1", "b2b2b2 848484 404040 2d2d2d 202020"},
    {"rgba8.png", "3x2", "5x1", "800000 803333 808080 51423a 32190c"},
    {"rgba8_interlaced.png", "3x2", "5x1", "800000 803333 808080 51423a 32190c"},
    {"rgba16.png", "3x2", "5x1", "804000 805933 808080 786861 72594c"},
    {"indexed1.png", "9x2", "4x3",
     "92006d ae0051 4a00b5 3300cc 800080 800080 7f007f 800080 6d0092 5100ae b5004a cc0033"},
    {"indexed1_trns.png", "9x2", "4x3",
     "49006d 570051 2500b5 1900cc 400080 400080 40007f 400080 370092 2800ae 5a004a 660033"},
    {"indexed2.png", "5x2", "3x3",
     "926d00 2c4f99 e82b15 825345 326e69 e43219 72398a 388e38 e0391c"},
    {"indexed2_trns.png", "5x2", "3x3",
     "003700 2c3299 562b15 393845 163d69 643219 72398a 004738 72391c"},
    {"indexed4.png", "3x2", "5x1", "800000 4c3300 008000 786f1e c86432"},
    {"indexed4_trns.png", "3x2", "5x1", "400000 260000 000000 783c1e c86432"},
    {"indexed4_trns_interlaced.png", "3x2", "5x1", "400000 260000 000000 783c1e c86432"},
    {"indexed8.png", "3x2", "5x1", "e43219 89510f 008000 00334c 00007f"},
    {"indexed8_trns.png", "3x2", "5x1", "643219 3c370f 004000 00194c 00007f"},
    {"indexed4_long_trns.png", "3x2", "5x1", "400000 260000 000000 1e0f07 32190c"},
    {"rgb8_9x9.png", "9x9", "4x5",
     "171018 50104f 90108d c910c4 173b1c 503b53 903b91 c93bc8 177022 507059 "
     "907097 c970ce 17a528 50a55f 90a59d c9a5d4 17d02c 50d063 90d0a1 c9d0d8"},
    {"rgb8_9x9_interlaced.png", "9x9", "4x5",
     "171018 50104f 90108d c910c4 173b1c 503b53 903b91 c93bc8 177022 507059 "
     "907097 c970ce 17a528 50a55f 90a59d c9a5d4 17d02c 50d063 90d0a1 c9d0d8"},
    {"rgb8_ancillary.png", "3x2", "5x1", "e43219 89510f 008101 4d809a 7f7fff"},
    {"rgb8_unknown_critical.png", "3x2", "5x1", "e43219 89510f 008101 4d809a 7f7fff"},
};

// The target joins the name because fixtures repeat here. Two rows can be followed by hand.
// worked_example.png puts the mean of its two pixels in the middle of three: red is (ffff + 8080)
// / 2, about c03f, so c0, and green is 8080 / 2 = 4040, so 40. In black_white_2x1.png the inner
// pixels lie at a quarter and three quarters of 65535, which round to 4000 and bfff; their high
// bytes are 40 and bf, not a mirrored pair.
INSTANTIATE_TEST_SUITE_P(Scaled, PngPixelTest, ::testing::ValuesIn(kScaled), [](const auto& info) {
  return caseName(info.param.fixture) + "_to_" + info.param.target;
});

// In a PNG's seven interlacing passes, a picture one pixel high has pixels in passes 1, 2, 4 and 6
// alone, and one a pixel wide in passes 1, 3, 5 and 7. The empty passes hold no data, and a
// decoder that expected rows for them would lose its place. Scaling then has to see the same
// pixels from either file.
TEST_F(E2eTest, OnePixelTallOrWideInterlacedFilesScaleLikeTheirPlainTwins) {
  for (const char* base : {"rgb8_9x1", "rgb8_1x9", "grey2_24x1", "worked_example"}) {
    // For these flat or narrow sources the targets mix directions: 4x3 narrows the 9x1 file while
    // making it taller, 30x2 widens the 1x9 file while making it lower, and 1x1 folds the whole
    // picture into one pixel.
    for (const char* target : {"4x3", "1x1", "30x2"}) {
      // Index 0 holds the plain file's text and index 1 the interlaced one's.
      std::string texts[2];
      for (int interlaced = 0; interlaced < 2; ++interlaced) {
        const std::string name = std::string(base) + (interlaced ? "_interlaced" : "") + ".png";
        copyFixture("png/" + name, name);
        RunResult r = run({"-size", target, "-image", name, "-cache-dir", "cache", "-output",
                           "out.bin"});
        EXPECT_EQ(r.status, 0) << name << " " << r.err;
        // Read straight after its run, because the next run writes to the same out.bin. The cache
        // entries do not collide, as their names start with the image's name.
        texts[interlaced] = readFileOrFail(dir() / "out.bin");
      }
      EXPECT_EQ(texts[1], texts[0]) << base << " to " << target;
    }
  }
}

// Files that must write exactly their twin's text: tRNS values with bits above the depth
// set (masked off, so the twin's value), and a PLTE after tRNS in a grey image (read past
// like one before it).
TEST_F(E2eTest, TransparencyVariantsWriteTheirTwinsText) {
  // Each pair is the variant first and then the twin whose text it must match, both without the
  // .png ending.
  const std::pair<std::string, std::string> twins[] = {
      {"grey1_trns_high_bits", "grey1_trns"}, {"grey2_trns_high_bits", "grey2_trns"},
      {"grey4_trns_high_bits", "grey4_trns"}, {"rgb8_trns_high_bits", "rgb8_trns"},
      {"grey8_trns_then_plte", "grey8_trns"}};
  for (const auto& [variant, twin] : twins) {
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
      const std::string name = (i == 0 ? variant : twin) + ".png";
      copyFixture("png/" + name, name);
      // The fixture's own size, chosen by the start of its name. The prefix grey1 would also catch
      // a grey16 name, so such a pair would need its own test placed before it. What falls
      // through, here grey4, grey8 and rgb8, is 3x2.
      const std::string size = name.starts_with("grey1")   ? "9x2"
                               : name.starts_with("grey2") ? "5x2"
                                                           : "3x2";
      RunResult r =
          run({"-size", size, "-image", name, "-cache-dir", "cache", "-output", "out.bin"});
      EXPECT_EQ(r.status, 0) << name << " " << r.err;
      // Guards the size choice above: a resizing line would mean that the size is not the
      // fixture's own, and the texts would then compare scaled pixels.
      EXPECT_EQ(r.out.find("Resizing"), std::string::npos) << name;
      texts[i] = readFileOrFail(dir() / "out.bin");
    }
    EXPECT_EQ(texts[0], texts[1]) << variant;
  }
}

// The format comes from the content: the load line must say png although the name ends in .jpg.
TEST_F(E2eTest, APngUnderAJpegNameLoadsAsPng) {
  copyFixture("png/rgb8.png", "logo.jpg");
  RunResult r =
      run({"-size", "3x2", "-image", "logo.jpg", "-cache-dir", "cache", "-output", "out.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compares just the first line of the output, the one that names the format.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "Loaded: " + shownPath(dir() / "logo.jpg") + " (png, 3x2)");
  EXPECT_EQ(readFileOrFail(dir() / "out.bin"), "ff000000ff000000ffc86432010203ffffff");
}

// A file that must be refused. The text follows the path in the error line, and the test adds the
// common part in front of it.
struct FailureCase {
  std::string fixture;
  std::string text;  // the decoder's text in "cannot decode image PATH: TEXT"
  // Set where the row gives only the start of the message: the text for huge_interlaced.png stops
  // before the amount needed.
  bool prefixOnly = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.fixture; }

class PngFailureTest : public E2eTest, public ::testing::WithParamInterface<FailureCase> {};

// A failed decode must leave no trace: one line on the error stream, nothing on the output stream,
// no output file and no cache directory.
TEST_P(PngFailureTest, EndsWithOneFatalLineAndWritesNothing) {
  const FailureCase& c = GetParam();
  copyFixture("png/" + c.fixture, c.fixture);
  RunResult r =
      run({"-size", "3x2", "-image", c.fixture, "-cache-dir", "cache", "-output", "out.bin"});

  const std::string line = "TS cannot decode image " + shownPath(dir() / c.fixture) + ": " + c.text;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");  // no "Loaded" line for a file that did not decode
  if (c.prefixOnly) {
    EXPECT_EQ(r.err.substr(0, line.size()), line);
    // The first newline must be the last character, so the message is one line. With empty text
    // both sides would equal npos and this would pass, so the prefix check before it is needed as
    // well.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  } else {
    EXPECT_EQ(r.err, line + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir() / "out.bin"));
  // The directory itself must be absent, not just empty, so it may not be created before the image
  // has decoded.
  EXPECT_FALSE(std::filesystem::exists(dir() / "cache"));
}

// The text shows how far reading got. Without a whole signature the file is of unknown format;
// once the signature is in, a file that stops short is an unexpected EOF. Chunks that are read
// past still have their checksum tested: RUNE with a bad one fails here, while
// rgb8_unknown_critical.png converts. Image data is followed to its end even when the rows are
// complete, which is why damage after the last row is refused but surplus data in a sound stream,
// as in rgb8_data_after_rows.png, is not.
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
    {"bad_trns_crc.png", "png: invalid format: invalid tRNS chunk checksum"},
    {"bad_ancillary_crc.png", "png: invalid format: invalid gAMA chunk checksum"},
    {"bad_unknown_critical_crc.png", "png: invalid format: invalid RUNE chunk checksum"},
    {"bad_zlib_block.png", "zlib: invalid compressed image data"},
    {"bad_adler.png", "zlib: invalid compressed image data"},
    {"short_image_data.png", "png: invalid format: IDAT stream too short"},
    // Every row is in, and then the image data goes wrong.
    {"past_last_row_bad_adler.png", "zlib: invalid compressed image data"},
    {"cut_after_last_row.png", "zlib: incomplete compressed image data"},
    {"invalid_code_after_last_row.png", "zlib: invalid compressed image data"},
    // Matches 1500 bytes back in a stream whose header declares a 256-byte window.
    {"window_256_far_back.png", "zlib: invalid compressed image data"},
    {"two_plte.png", "png: invalid format: duplicate PLTE chunk"},
    {"no_plte.png", "png: invalid format: missing PLTE for indexed image"},
    {"trns_after_idat.png", "png: invalid format: tRNS chunk after the image data"},
    {"trns_before_plte.png", "png: invalid format: tRNS chunk before PLTE"},
    {"trns_bad_length.png", "png: invalid format: bad tRNS length 1"},
    {"trns_with_alpha.png", "png: invalid format: tRNS chunk in an image with alpha"},
    {"trns_twice.png", "png: invalid format: duplicate tRNS chunk"},
    {"zero_width.png", "png: invalid format: invalid image width"},
    {"bit_depth_3.png", "png: unsupported feature: invalid bit depth"},
    {"huge_interlaced.png",
     "png: unsupported feature: image too large: 100000x100000 interlaced needs ", true},
    {"widest_interlaced.png", "png: unsupported feature: image too large (arithmetic overflow)"},
    {"widest_rows.png", "png: unsupported feature: image too large (arithmetic overflow)"},
};

// Named by fixture alone, so each fixture may appear once in the table.
INSTANTIATE_TEST_SUITE_P(Fixtures, PngFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return caseName(info.param.fixture); });

// A directory ends with the same message as a file whose content is not recognised, such as
// text.png, and its .png name does not change that.
TEST_F(E2eTest, ADirectoryIsAnUnknownFormat) {
  std::filesystem::create_directory(dir() / "folder.png");
  RunResult r =
      run({"-size", "3x2", "-image", "folder.png", "-cache-dir", "cache", "-output", "out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // On Windows too, where a directory opens only for backup semantics: the read fails.
  const std::string folder = shownPath(dir() / "folder.png");
  EXPECT_EQ(r.err, "TS cannot decode image " + folder + ": image: unknown format\n");
}

}  // namespace
