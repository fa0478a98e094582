// pixforge-preview seen from outside: the PNG it writes, and every way a run is refused.
#include <fcntl.h>
#include <signal.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "harness.h"

namespace {

// The refusal cases compare this text byte for byte, so any change to the program's help must be
// made here too. Its place varies: a bad option prints its message first and then this text, a
// missing required option prints this text first, and -h prints it alone.
const std::string kUsage =
    "Usage of pixforge-preview:\n"
    "  -input string\n"
    "    \tPanel pixel text file to read, as pixforge writes it\n"
    "  -output string\n"
    "    \tPNG file to write\n"
    "  -size string\n"
    "    \tResolution: WxH or target name (ravelon, tessaly, corvel, pellori)\n"
    "  -version\n"
    "    \tPrint the version and the commit it was built from, and exit\n"
    "  -zoom int\n"
    "    \tMagnification: every panel pixel becomes an NxN block (default 1)\n";

// The colour type and bit depth are those the file's header declares, while rgb holds pixels
// converted to 8-bit RGB whatever that header says. A check of the pixels alone would therefore
// not notice a file written in another format.
struct Picture {
  uint32_t width = 0, height = 0;
  uint8_t colourType = 0, bitDepth = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows from the top
};

// The checks here are EXPECT because ASSERT needs a function that returns void. After a decoding
// error the function still returns a Picture; the header starts zeroed, so an unreadable one gives
// 0x0 and expectPreviewOf stops at its width check.
Picture decodePngFile(const std::filesystem::path& path) {
  const std::string png = readFileOrFail(path);
  Picture out;
  spng_ctx* ctx = spng_ctx_new(0);
  // The context reads from this buffer without copying it, so png must outlive every call up to
  // spng_ctx_free.
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0) << path;
  size_t size = 0;
  // The size is for the requested output format, not the file's own: a 15x9 picture needs 15 x 9 x
  // 3 = 405 bytes.
  EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size), 0);
  out.rgb.resize(size);
  EXPECT_EQ(spng_decode_image(ctx, out.rgb.data(), size, SPNG_FMT_RGB8, 0), 0);
  spng_ctx_free(ctx);
  // The braces build a temporary Picture before the assignment starts, so moving out.rgb and
  // assigning it back to the same object keeps the pixels.
  out = {ihdr.width, ihdr.height, ihdr.color_type, ihdr.bit_depth, std::move(out.rgb)};
  return out;
}

// Panel pixel text whose every byte value depends on position and channel.
std::string patternText(int64_t width, int64_t height) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // The index counts colour bytes, three to a pixel, and each gives two digits: 5x3 pixels make 45
  // bytes and 90 characters.
  for (int64_t i = 0; i < width * height * 3; ++i) {
    // The i * 37 term alone would repeat every 256 bytes; i / 7 shifts each repetition. Byte 0 is
    // 00, while byte 256 is 36, written 24, so a preview that reads from the wrong place does not
    // find the same colours there.
    const unsigned v = unsigned(i * 37 + i / 7) & 0xff;
    text += digits[v >> 4];
    text += digits[v & 15];
  }
  return text;
}

// Each panel pixel must come back as a uniform zoom x zoom block of exactly its colour.
void expectPreviewOf(const std::string& text, int64_t width, int64_t height, int64_t zoom,
                     const Picture& picture) {
  // The dimensions come first because the loops below run over the picture's own size and use it
  // to index the text. A failed ASSERT returns from this helper alone, and the calling test goes
  // on.
  ASSERT_EQ(picture.width, width * zoom);
  ASSERT_EQ(picture.height, height * zoom);
  EXPECT_EQ(picture.colourType, SPNG_COLOR_TYPE_TRUECOLOR);
  EXPECT_EQ(picture.bitDepth, 8);
  // With this size confirmed, the index into rgb below stays in range.
  ASSERT_EQ(picture.rgb.size(), size_t(width * zoom * height * zoom * 3));
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      // Integer division maps a block back to its panel pixel, and six digits describe one pixel.
      // At width 5 and zoom 3, preview pixel 7,4 belongs to panel pixel 2,1, whose digits start at
      // (1 x 5 + 2) x 6 = 42.
      const size_t source = size_t((y / zoom) * width + x / zoom) * 6;
      for (int c = 0; c < 3; ++c) {
        const int want = std::stoi(text.substr(source + 2 * c, 2), nullptr, 16);
        // ASSERT stops at the first wrong channel; EXPECT would report every pixel of a shifted
        // picture.
        ASSERT_EQ(picture.rgb[(y * picture.width + x) * 3 + c], want)
            << "zoom " << zoom << ", preview pixel " << x << "," << y << ", channel " << c;
      }
    }
  }
}

class PreviewTest : public E2eTest {
 protected:
  // The run gets the test's own directory, so the cases can name their files relatively, and those
  // names come back unchanged in the expected messages.
  RunResult preview(const std::vector<std::string>& args) {
    return runProgram(PIXFORGE_PREVIEW_BINARY, "pixforge-preview", args, dir());
  }
};

TEST_F(PreviewTest, EncodesKnownTextAtEveryZoom) {
  const std::string text = patternText(5, 3);
  writeFileOrFail(dir() / "logo.bin", text);
  writeFileOrFail(dir() / "old.png", std::string(100000, 'x'));  // replaced whole
  // The cases cover the default zoom, a value given as a separate argument, and the two-dash form
  // with "=". The last also shows that a leading zero is accepted and 04 means four.
  const struct {
    std::vector<std::string> extra;
    int64_t zoom;
    std::string line;
  } cases[] = {
      {{}, 1, "Generated: old.png (5x3, zoom 1)\n"},
      {{"-zoom", "3"}, 3, "Generated: old.png (15x9, zoom 3)\n"},
      {{"--zoom=04"}, 4, "Generated: old.png (20x12, zoom 4)\n"},
  };
  // All cases write the same old.png: the first replaces the filler, the later ones the PNG of the
  // case before.
  for (const auto& c : cases) {
    // The size is given with a capital X, yet the expected lines print it with a small one.
    std::vector<std::string> args = {"-size", "5X3", "-input", "logo.bin", "-output", "old.png"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = preview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The line reports the size of the PNG, not of the panel: 5x3 at zoom 3 is 15x9.
    EXPECT_EQ(r.out, c.line);
    expectPreviewOf(text, 5, 3, c.zoom, decodePngFile(dir() / "old.png"));
  }
}

TEST_F(PreviewTest, TargetNameGivesItsSize) {
  const std::string text = patternText(160, 128);
  writeFileOrFail(dir() / "logo.bin", text);
  // The help lists this target in lower case; the capital shows that case does not matter. Its
  // panel is 160x128, hence 320x256 at zoom 2.
  RunResult r = preview({"-size", "Pellori", "-input", "logo.bin", "-output", "p.png", "-zoom", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Generated: p.png (320x256, zoom 2)\n");
  expectPreviewOf(text, 160, 128, 2, decodePngFile(dir() / "p.png"));
}

// PNG -> pixforge -> pixforge-preview -> decoded again. The preview holds exactly the colours
// of the panel text; for an opaque 8-bit source at its own size those are the source's own.
TEST_F(PreviewTest, RoundTripThroughBothPrograms) {
  copyFixture("png/rgb8_9x9.png", "opaque.png");
  RunResult convert = run({"-size", "9x9", "-image", "opaque.png", "-output", "opaque.bin"});
  // Fatal, because the steps that follow read the file this run should have written.
  ASSERT_EQ(convert.status, 0) << convert.err;
  const std::string opaque = readFileOrFail(dir() / "opaque.bin");
  RunResult r = preview({"-size", "9x9", "-input", "opaque.bin", "-output", "opaque-preview.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture back = decodePngFile(dir() / "opaque-preview.png");
  expectPreviewOf(opaque, 9, 9, 1, back);
  // The check above compares the preview with the panel text, so a colour changed by the
  // conversion would pass it. Comparing with the decoded source catches that.
  EXPECT_EQ(back.rgb, decodePngFile(dir() / "opaque.png").rgb);

  // Scaled, with transparency composited over black, and magnified.
  copyFixture("png/rgba8.png", "alpha.png");
  // Scaling and compositing change the colours, so this half compares the preview with the panel
  // text and not with the source.
  convert = run({"-size", "7x5", "-image", "alpha.png", "-output", "alpha.bin"});
  ASSERT_EQ(convert.status, 0) << convert.err;
  const std::string alpha = readFileOrFail(dir() / "alpha.bin");
  r = preview({"-size", "7x5", "-input", "alpha.bin", "-output", "alpha-preview.png", "-zoom", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  expectPreviewOf(alpha, 7, 5, 3, decodePngFile(dir() / "alpha-preview.png"));
}

// The status is 0 for help, 2 for an option that cannot be parsed and 1 for a refusal after
// parsing. In err, "TS" stands where the message carries its timestamp.
struct RefusalCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string err;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PreviewRefusalTest : public PreviewTest, public ::testing::WithParamInterface<RefusalCase> {};

// good.bin is clean 3x2 panel pixel text; upper.bin is the same size with an upper-case digit
// at offset 17 and a worse byte after it.
TEST_P(PreviewRefusalTest, StatusAndStandardErrorAndNoFile) {
  writeFileOrFail(dir() / "good.bin", "00112233445566778899aabbccddeeff0000");
  // Offset 17 lies in pixel 17 / 6 = 2 of row 0, which the message gives as "pixel 2,0". The G at
  // offset 34 is no hexadecimal digit at all, so the case also shows that the first bad byte is
  // the one reported.
  writeFileOrFail(dir() / "upper.bin", "00112233445566778F99aabbccddeeff00G0");
  // Serves as the input in one case and as the output in another.
  std::filesystem::create_directory(dir() / "adir");
  const RefusalCase& c = GetParam();
  RunResult r = preview(c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
  const std::string kAsStarted = "Usage of pixforge-preview:";
  std::string err = c.err;
  // The usage heading names the program as it was started, which depends on how the test runs it,
  // so the expected heading is rewritten here. Messages without the heading stay as they are.
  if (const size_t at = err.find(kAsStarted); at != std::string::npos) {
    err.replace(at, kAsStarted.size(),
                "Usage of " + shownProgram(PIXFORGE_PREVIEW_BINARY, "pixforge-preview") + ":");
  }
  EXPECT_EQ(r.err, err);
  EXPECT_FALSE(std::filesystem::exists(dir() / "out.png"));
}

std::vector<std::string> withInput(const std::string& size, const std::string& input,
                                   const std::string& output = "out.png") {
  return {"-size", size, "-input", input, "-output", output};
}

// The middle of the message: each case puts the quoted value before it and the usage text after
// it.
const std::string kInvalidZoom = " for flag -zoom: must be a positive integer\n";

// Some cases also fix the order of the checks. "-h" wins over the bad zoom after it, a bad zoom is
// refused before the missing -size is noticed, and with no options at all -size is the one
// reported.
INSTANTIATE_TEST_SUITE_P(
    Runs, PreviewRefusalTest,
    ::testing::Values(
        RefusalCase{"Help", {"-h", "-zoom", "0"}, 0, kUsage},
        RefusalCase{"Nothing", {}, 1,
                    kUsage + "TS \nMust specify -size (e.g. -size ravelon or -size 320x240)\n"},
        RefusalCase{"NoInput", {"-size", "2x2", "-output", "out.png"}, 1,
                    kUsage + "TS \nMust specify -input (a panel pixel text file such as logo.bin)\n"},
        RefusalCase{"NoOutput", {"-size", "2x2", "-input=good.bin", "-output="}, 1,
                    kUsage + "TS \nMust specify -output (the PNG file to write)\n"},
        RefusalCase{"UndefinedOption", {"-image", "x"}, 2,
                    "flag provided but not defined: -image\n" + kUsage},
        RefusalCase{"MissingValue", {"-size", "2x2", "-input"}, 2,
                    "flag needs an argument: -input\n" + kUsage},
        RefusalCase{"BadSyntax", {"---zoom", "2"}, 2, "bad flag syntax: ---zoom\n" + kUsage},
        // -version is a switch: it takes no value but true or false after "=", and off it
        // leaves a run that still needs its options.
        RefusalCase{"VersionWithAValue", {"-version=yes"}, 2,
                    "invalid boolean value \"yes\" for -version\n" + kUsage},
        RefusalCase{"VersionOff", {"-version=false"}, 1,
                    kUsage + "TS \nMust specify -size (e.g. -size ravelon or -size 320x240)\n"},
        RefusalCase{"ZoomZero", {"-zoom", "0"}, 2, "invalid value \"0\"" + kInvalidZoom + kUsage},
        RefusalCase{"ZoomNegative", {"-zoom=-3"}, 2, "invalid value \"-3\"" + kInvalidZoom + kUsage},
        RefusalCase{"ZoomText", {"-zoom", "two"}, 2, "invalid value \"two\"" + kInvalidZoom + kUsage},
        RefusalCase{"ZoomFraction", {"-zoom", "1.5"}, 2,
                    "invalid value \"1.5\"" + kInvalidZoom + kUsage},
        RefusalCase{"ZoomEmpty", {"-zoom="}, 2, "invalid value \"\"" + kInvalidZoom + kUsage},
        RefusalCase{"BadSize", withInput("2 x 2", "good.bin"), 1,
                    "TS invalid size \"2 x 2\": width and height must be positive integers\n"},
        RefusalCase{"TooLarge", [] {
                      // good.bin has 36 bytes where 320x240 needs 460800, yet the expected message
                      // is about the zoom: the preview's size is checked before the input's
                      // length.
                      auto a = withInput("tessaly", "good.bin");
                      // Both sides pass the limit of 16384 here: 320 x 69 = 22080 and 240 x 69 =
                      // 16560.
                      a.insert(a.end(), {"-zoom", "69"});
                      return a;
                    }(), 1,
                    "TS preview too large: 320x240 at zoom 69 exceeds 16384 pixels on a side\n"},
        RefusalCase{"ShortFile", withInput("4x2", "good.bin"), 1,
                    "TS invalid input good.bin: 36 bytes, but panel pixel text of 4x2 has 48 "
                    "(6 x 4 x 2)\n"},
        RefusalCase{"LongFile", withInput("1x1", "good.bin"), 1,
                    "TS invalid input good.bin: 36 bytes, but panel pixel text of 1x1 has 6 "
                    "(6 x 1 x 1)\n"},
        // Devices read only to one byte past the expected length: their length is not known.
        RefusalCase{"EndlessDevice", withInput("2x2", "/dev/zero"), 1,
                    "TS invalid input /dev/zero: more than 24 bytes, but panel pixel text of 2x2 "
                    "has 24 (6 x 2 x 2)\n"},
        RefusalCase{"EndlessDeviceOfABoardSize", withInput("tessaly", "/dev/zero"), 1,
                    "TS invalid input /dev/zero: more than 460800 bytes, but panel pixel text of "
                    "320x240 has 460800 (6 x 320 x 240)\n"},
        RefusalCase{"UpperCaseDigit", withInput("3x2", "upper.bin"), 1,
                    "TS invalid input upper.bin: byte at offset 17 is \"F\", not a lower-case "
                    "hexadecimal digit (pixel 2,0)\n"},
        RefusalCase{"MissingInput", withInput("3x2", "gone.bin"), 1,
                    "TS cannot read input gone.bin: open gone.bin: " + reasonText(Reason::kNoSuchFile) + "\n"},
        RefusalCase{"InputIsDirectory", withInput("3x2", "adir"), 1,
                    // The same step on both; Windows' reason for a read of a directory.
                    "TS cannot read input adir: read adir: " +
                        onPlatform("is a directory", "Invalid function.") + "\n"},
        RefusalCase{"OutputInMissingDirectory", withInput("2x3", "good.bin", "no/out.png"), 1,
                    "TS cannot write preview no/out.png: open no/out.png: " +
                        reasonText(Reason::kNoSuchPath) + "\n"},
        RefusalCase{"OutputIsDirectory", withInput("3x2", "good.bin", "adir"), 1,
                    "TS cannot write preview adir: open adir: " +
                        onPlatform("is a directory", "Access denied.") + "\n"}),
    [](const auto& info) { return info.param.name; });

// A pipe that goes on far beyond the expected length: the preview stops reading one byte
// past it, and the writer meets a closed pipe long before it has written everything.
TEST_F(PreviewTest, LongPipeIsReadOnlyPastTheExpectedLength) {
  const std::filesystem::path fifo = dir() / "endless.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Without this, the write to the closed pipe would kill the test process; ignored, it makes
  // write return -1 and the loop ends. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  constexpr size_t kOffered = size_t(256) << 20;
  size_t written = 0;
  // Opening a FIFO for writing waits until a reader opens it, so the writer needs a thread of its
  // own: on the test's thread it would wait for a preview not yet started.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Zeros are valid digits, so the length is the one thing wrong with this input.
    const std::string chunk(65536, '0');
    while (written < kOffered) {
      const ssize_t n = write(fd, chunk.data(), chunk.size());
      if (n <= 0) break;
      written += size_t(n);
    }
    close(fd);
  });
  RunResult r = preview(withInput("2x2", "endless.bin"));
  // The join must come before written is read below, since the thread changes it without a lock.
  writer.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "TS invalid input endless.bin: more than 24 bytes, but panel pixel text of 2x2 has 24 "
            "(6 x 2 x 2)\n");
  EXPECT_LT(written, kOffered) << "the preview read the whole pipe";
  EXPECT_FALSE(std::filesystem::exists(dir() / "out.png"));
}

}  // namespace
