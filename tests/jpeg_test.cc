// JPEG sources through the whole program: every pixel kind and coding variant of the
// fixtures (tools/make_jpeg_fixtures.cc), flat colours with their exact bytes, and the
// refused and damaged files.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "byte_stream.h"
#include "harness.h"
#include "jpeg_decoder.h"
#include "panel.h"
#include "scale.h"

namespace {

namespace fs = std::filesystem;

std::string jpegFixture(const std::string& name) { return fixturePath("jpeg/" + name); }

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// ASSERT_GE returns from the function it stands in, which is why this returns void and passes its
// result through the sink. A failed open or decode marks the test as failed, but control goes back
// to the caller, which carries on with whatever rows the sink received.
void decodeInto(const std::string& path, RowSink& sink) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ByteStream in(fd, path);
  try {
    decodeJpeg(in, sink);
  } catch (const DecodeError& e) {
    // A decode error is recorded as a non-fatal failure, so the descriptor is still closed below.
    ADD_FAILURE() << path << ": " << e.what();
  }
  ::close(fd);
}

// The panel text of a fixture decoded in this process, at its own size or scaled: what the
// program must write (the decoder's pixels and kinds are checked in its unit tests, the
// scaler's arithmetic in its own).
std::string decodedText(const std::string& path) {
  BinConverter text;
  decodeInto(path, text);
  return text.take();
}

// Rows flow from the decoder through the scaler into the converter, so the scaler is itself a
// RowSink. The converter is declared first because the scaler is built on it, and locals are
// destroyed in reverse order.
std::string scaledText(const std::string& path, int width, int height) {
  BinConverter text;
  Scaler scaler(width, height, text);
  decodeInto(path, scaler);
  return text.take();
}

// Expected text of a flat picture: the same pixel text count times, with no separator between
// pixels or rows. A count of zero gives an empty string.
std::string repeated(const std::string& pixel, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += pixel;
  return text;
}

// Shared by the three parameterised suites and the plain tests below. The cache is placed inside
// dir(), so the tests can predict its path and check whether it exists.
class JpegTest : public E2eTest {
 protected:
  RunResult convert(const std::string& image, const std::string& size) {
    return run({"-size", size, "-image", image, "-cache-dir", (dir() / "cache").string(), "-output",
                "out.bin"});
  }

  // width and height are the picture's own size, while size is the requested one as text. base is
  // the image's file name without its extension, from which the cache file is named: flat_grey at
  // 5x3 gives flat_grey_5x3.bin.
  std::string expectedStdout(const std::string& image, const std::string& base, int width,
                             int height, const std::string& size, size_t bytes) {
    std::string out = "Loaded: " + shownPath(image) + " (jpeg, " + sizeText(width, height) + ")\n";
    // The resizing line is expected only when the requested size differs from the picture's own.
    // Changing one dimension is enough, so 37x41 for a 37x19 picture expects it.
    if (size != sizeText(width, height)) out += "Resizing to " + size + "...\n";
    // The cache directory is named absolutely, without a drive: as given on Windows too.
    out += "Cached: " + shownRelative((dir() / "cache" / (base + "_" + size + ".bin")).string()) + "\n";
    out += "Generated: out.bin (" + size + ", " + std::to_string(bytes) + " bytes)\n";
    return out;
  }
};

// base serves as fixture file stem, cache file stem and test name. It must therefore be unique
// within the suite and hold only letters, digits and underscores, as googletest requires of
// parameter names.
struct PictureCase {
  const char* base;
  int width, height;
};

// googletest finds this overload through the argument's namespace and uses it to show the
// parameter. Without it, the struct would be printed as raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.base; }

class JpegPictureTest : public JpegTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(JpegPictureTest, UnscaledAtItsOwnSize) {
  const PictureCase& c = GetParam();
  const std::string image = jpegFixture(std::string(c.base) + ".jpg");
  const std::string size = sizeText(c.width, c.height);
  RunResult r = convert(image, size);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Each pixel takes six characters, two hex digits per channel, with nothing between them: 37x19
  // gives 703 pixels and 4218 bytes.
  const size_t bytes = size_t(c.width) * size_t(c.height) * 6;
  EXPECT_EQ(r.out, expectedStdout(image, c.base, c.width, c.height, size, bytes));
  const std::string written = readFileOrFail(dir() / "out.bin");
  EXPECT_EQ(written.size(), bytes);
  // Comparing inside EXPECT_TRUE keeps a mismatch down to the short message, where EXPECT_EQ would
  // print both texts of several thousand characters.
  EXPECT_TRUE(written == decodedText(image)) << "output differs from the decoded pixels";
}

TEST_P(JpegPictureTest, ScaledDownAndUp) {
  const PictureCase& c = GetParam();
  const std::string image = jpegFixture(std::string(c.base) + ".jpg");
  // For both picture sizes in use, 37x19 and 45x29, the first target shrinks both directions, the
  // second keeps the width and enlarges only the height, and the third enlarges both.
  for (const auto& [width, height] :
       {std::pair{20, 11}, std::pair{c.width, 41}, std::pair{64, 33}}) {
    const std::string size = sizeText(width, height);
    RunResult r = convert(image, size);
    EXPECT_EQ(r.status, 0) << size;
    EXPECT_EQ(r.err, "") << size;
    const size_t bytes = size_t(width) * size_t(height) * 6;
    EXPECT_EQ(r.out, expectedStdout(image, c.base, c.width, c.height, size, bytes));
    EXPECT_TRUE(readFileOrFail(dir() / "out.bin") == scaledText(image, width, height))
        << "output differs from the decoded pixels scaled to " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, JpegPictureTest,
    ::testing::Values(
        PictureCase{"block_grey", 37, 19}, PictureCase{"block_ycc444", 37, 19},
        PictureCase{"block_ycc422", 37, 19}, PictureCase{"block_ycc420", 37, 19},
        PictureCase{"block_ycc440", 37, 19}, PictureCase{"block_ycc411", 37, 19},
        PictureCase{"block_ycc410", 37, 19}, PictureCase{"block_ycc420_no_markers", 37, 19},
        PictureCase{"block_ycc420_dc_only_progressive", 37, 19},
        PictureCase{"block_ycc_jfif_rgb_ids", 37, 19}, PictureCase{"block_ycc_jfif_adobe0", 37, 19},
        PictureCase{"block_rgb_adobe0", 37, 19}, PictureCase{"block_rgb_ids_420", 37, 19},
        PictureCase{"block_rgb_ids_adobe1", 37, 19}, PictureCase{"block_cmyk", 37, 19},
        PictureCase{"block_cmyk_half", 37, 19}, PictureCase{"block_ycck", 37, 19},
        PictureCase{"block_ycck_transform1", 37, 19}, PictureCase{"textured", 45, 29},
        PictureCase{"textured_progressive_restarts", 45, 29},
        PictureCase{"textured_restarts", 45, 29},
        PictureCase{"textured_scan_per_component", 45, 29},
        PictureCase{"textured_metadata", 45, 29}, PictureCase{"textured_sof1", 45, 29},
        PictureCase{"textured_fill_bytes", 45, 29},
        PictureCase{"textured_extraneous_bytes", 45, 29},
        PictureCase{"textured_not_sequential", 45, 29},
        PictureCase{"textured_zero_length_comment", 45, 29}),
    [](const auto& info) { return std::string(info.param.base); });

// Coding variants of one picture write the same bytes; the orientation tag in particular
// does not rotate it.
TEST_F(JpegTest, CodingVariantsWriteTheSameText) {
  // The plain baseline picture sets the reference. If this run fails there is nothing to compare
  // with, so the test stops here.
  ASSERT_EQ(convert(jpegFixture("textured.jpg"), "45x29").status, 0);
  const std::string reference = readFileOrFail(dir() / "out.bin");
  for (const char* variant : {"textured_progressive_restarts.jpg", "textured_metadata.jpg",
                              "textured_sof1.jpg", "textured_fill_bytes.jpg",
                              "textured_zero_length_comment.jpg"}) {
    // Every run writes the same out.bin. Stopping on a failed run keeps the comparison below from
    // passing on the output left by the run before.
    ASSERT_EQ(convert(jpegFixture(variant), "45x29").status, 0) << variant;
    EXPECT_TRUE(readFileOrFail(dir() / "out.bin") == reference) << variant;
  }
}

// One colour throughout, so the bytes are fixed whatever the inverse DCT.
struct FlatCase {
  const char* base;
  // Six hex digits, red, green and blue, exactly as one pixel appears in the output.
  const char* pixel;
};

void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.base; }

class JpegFlatTest : public JpegTest, public ::testing::WithParamInterface<FlatCase> {};

TEST_P(JpegFlatTest, ExactBytesUnscaled) {
  const std::string image = jpegFixture(std::string(GetParam().base) + ".jpg");
  RunResult r = convert(image, "13x7");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expectedStdout(image, GetParam().base, 13, 7, "13x7", 13 * 7 * 6));
  EXPECT_EQ(readFileOrFail(dir() / "out.bin"), repeated(GetParam().pixel, 13 * 7));
}

// Scaling one colour must give that colour back, so any drift in the scaler's weights or rounding
// shows up as a changed digit. The sizes cover shrinking both ways, shrinking the height alone,
// enlarging, and reducing the whole picture to one pixel.
TEST_P(JpegFlatTest, ExactBytesScaled) {
  const std::string image = jpegFixture(std::string(GetParam().base) + ".jpg");
  for (const auto& [width, height] :
       {std::pair{5, 3}, std::pair{13, 2}, std::pair{29, 11}, std::pair{1, 1}}) {
    const std::string size = sizeText(width, height);
    RunResult r = convert(image, size);
    EXPECT_EQ(r.status, 0) << size;
    EXPECT_EQ(r.out,
              expectedStdout(image, GetParam().base, 13, 7, size, size_t(width * height * 6)));
    EXPECT_EQ(readFileOrFail(dir() / "out.bin"), repeated(GetParam().pixel, width * height))
        << size;
  }
}

// For the four-component kinds, each channel is about (255 - ink) * (255 - K) / 255. In flat_cmyk,
// green is 100 * 230 / 255 = 90.2, hence 5a, but red is 180.4 against an expected b5, which is
// 181, so these values also pin down the converter's exact arithmetic. In flat_ycck, red is 1 *
// 200 / 255, cut to 00, and green is 255 * 200 / 255 = 200, c8.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegFlatTest,
    ::testing::Values(
        FlatCase{"flat_grey", "5c5c5c"},    // Y 0x5c
        FlatCase{"flat_ycc420", "fe0000"},  // Y, Cb, Cr 76, 85, 255
        FlatCase{"flat_ycc411", "fb6c64"},  // 150, 100, 200
        FlatCase{"flat_rgb", "129aef"},     // Adobe transform 0: stored as red, green, blue
        FlatCase{"flat_cmyk", "b55a2d"},    // stored 200, 100, 50, 230: C, M, Y, K 55, 155, 205, 25
        FlatCase{"flat_ycck", "00c8c8"}),   // 76, 85, 255, 200: C, M, Y 254, 0, 0 and K 55
    [](const auto& info) { return std::string(info.param.base); });

// JPEG content under a .png name must still be reported as jpeg. The argument is relative, while
// the expected line is built from the absolute path.
TEST_F(JpegTest, RecognisedByContentNotByName) {
  copyFixture("jpeg/flat_grey.jpg", "logo.png");
  const std::string image = (dir() / "logo.png").string();
  RunResult r = convert("logo.png", "13x7");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expectedStdout(image, "logo", 13, 7, "13x7", 13 * 7 * 6));
}

struct FailureCase {
  const char* base;
  // A std::string rather than a const char*, because most cases join one of the prefixes below to
  // a detail.
  std::string error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.base; }

class JpegFailureTest : public JpegTest, public ::testing::WithParamInterface<FailureCase> {};

// Standard output must be empty, so even the "Loaded" line may not appear before decoding has
// succeeded.
TEST_P(JpegFailureTest, FatalLineAndNothingWritten) {
  const std::string image = jpegFixture(std::string(GetParam().base) + ".jpg");
  RunResult r = convert(image, "4x3");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "TS cannot decode image " + shownPath(image) + ": " + GetParam().error + "\n");
  EXPECT_FALSE(fs::exists(dir() / "out.bin"));
  // The cache directory itself must be absent, not merely empty: a refused image may not cause it
  // to be created.
  EXPECT_FALSE(fs::exists(dir() / "cache"));
}

const std::string kUnsupported = "unsupported JPEG feature: ";
const std::string kInvalid = "invalid JPEG format: ";

// The prefix is part of what is checked: "unknown marker" is expected as unsupported for the
// arithmetic and lossless files but as invalid for the one that is not a JPEG. Input that ends too
// early carries neither prefix, whereas a scan whose data segment is too short counts as invalid.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegFailureTest,
    ::testing::Values(
        FailureCase{"fail_truncated_scan", "unexpected EOF"},
        FailureCase{"fail_truncated_progressive", "unexpected EOF"},
        FailureCase{"fail_no_eoi", "unexpected EOF"},
        FailureCase{"fail_cmyk_no_adobe",
                    kUnsupported +
                        "unknown color model: 4-component JPEG doesn't have Adobe APP14 metadata"},
        FailureCase{"fail_precision12", kUnsupported + "precision"},
        FailureCase{"fail_arithmetic", kUnsupported + "unknown marker"},
        FailureCase{"fail_lossless", kUnsupported + "unknown marker"},
        FailureCase{"fail_not_jpeg", kInvalid + "unknown marker"},
        FailureCase{"fail_two_components", kUnsupported + "2-component JPEG"},
        FailureCase{"fail_subsampling_3x1",
                    kUnsupported + "subsampling with sampling factors 3x1, 1x1, 1x1"},
        FailureCase{"fail_bad_huffman_code", kInvalid + "bad Huffman code"},
        FailureCase{"fail_short_scan", kInvalid + "premature end of data segment"}),
    [](const auto& info) { return std::string(info.param.base); });

}  // namespace
