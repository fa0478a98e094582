// The JPEG decoder against the fixtures of tools/make_jpeg_fixtures.cc: pixel kinds and
// exact 16-bit pixels, the sink protocol, refused and damaged files, and failures that
// start outside libjpeg (a failing read, a failing sink).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "colour.h"
#include "fs.h"
#include "jpeg_decoder.h"

namespace {

std::string fixture(const std::string& name) {
  return std::string(PIXFORGE_SOURCE_DIR) + "/tests/fixtures/jpeg/" + name;
}

struct Recording {
  int begins = 0, rows = 0, ends = 0;
  int32_t width = -1, height = -1;
  bool alphaIsOne = false;
  std::vector<Rgba16> pixels;
  std::string error;   // the DecodeError text, if decoding failed
  int rowsInOffered = 0;  // rows that arrived in the buffer the sink offered
  int rowsInSlots = 0;    // rows that arrived in the channel slots the sink offered
};

// Records what the decoder hands on; with `offer`, it offers a buffer for every row (filled
// with a pattern beforehand, so that a row left half written shows); with `slots` as well,
// channel slots for every other row of a source whose alpha plays no part.
class RecordingSink : public RowSink {
 public:
  explicit RecordingSink(Recording& r, bool offer = false, bool slots = false)
      : r_(r), offer_(offer), slots_(slots) {}
  void begin(int32_t width, int32_t height, bool alphaIsOne) override {
    ++r_.begins;
    r_.width = width;
    r_.height = height;
    r_.alphaIsOne = alphaIsOne;
  }
  void row(const Rgba16* pixels) override {
    ++r_.rows;
    if (offer_ && pixels == offered_.data()) ++r_.rowsInOffered;
    r_.pixels.insert(r_.pixels.end(), pixels, pixels + r_.width);
  }
  Rgba16* nextRowBuffer() override {
    if (!offer_) return nullptr;
    offered_.assign(size_t(r_.width), Rgba16{1, 2, 3, 4});
    return offered_.data();
  }
  // Three planes of whole pixels; the row's colour goes into their alpha words.
  ChannelSlots nextRowSlots() override {
    if (!slots_ || !r_.alphaIsOne || (r_.rows + r_.rowsInSlots) % 2 == 0) return {};
    planes_.assign(3 * size_t(r_.width), Rgba16{1, 2, 3, 4});
    return {&planes_[0].a, &planes_[size_t(r_.width)].a, &planes_[2 * size_t(r_.width)].a};
  }
  void rowInSlots() override {
    ++r_.rowsInSlots;
    const size_t w = size_t(r_.width);
    for (size_t x = 0; x < w; ++x) {
      EXPECT_EQ(planes_[x], (Rgba16{1, 2, 3, planes_[x].a})) << "pixel " << x;
      r_.pixels.push_back({planes_[x].a, planes_[w + x].a, planes_[2 * w + x].a, 65535});
    }
  }
  void end() override { ++r_.ends; }

 private:
  Recording& r_;
  bool offer_, slots_;
  std::vector<Rgba16> offered_, planes_;
};

Recording decodeFile(const std::string& path, bool offer = false, bool slots = false) {
  Recording r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return r;
  try {
    ByteStream in(fd, path);
    RecordingSink sink(r, offer, slots);
    decodeJpeg(in, sink);
  } catch (const DecodeError& e) {
    r.error = e.what();
  }
  ::close(fd);
  return r;
}

Recording decodeFixture(const std::string& name, bool offer = false, bool slots = false) {
  return decodeFile(fixture(name), offer, slots);
}

// The generator's samples: one value per 8x8 block of each component plane.
int blockSample(int c, int x, int y) { return (30 + 89 * c + 53 * (x / 8) + 101 * (y / 8)) % 256; }

enum class Model { grey, lumaChroma, rgb, cmyk, ycck };

struct BlockCase {
  const char* file;
  Model model;
  // Per component: pixels per sample across and down.
  int across[4];
  int down[4];
  bool alphaIsOne;
};

uint32_t ycbcrByte(int64_t sum) { return uint32_t(std::clamp<int64_t>(sum >> 16, 0, 255)); }

Rgba16 expectedPixel(const BlockCase& c, int x, int y) {
  int s[4] = {};
  for (int i = 0; i < 4; ++i) s[i] = blockSample(i, x / c.across[i], y / c.down[i]);
  switch (c.model) {
    case Model::grey:
      return colour::fromGrey8(uint32_t(s[0]));
    case Model::lumaChroma:
      return colour::fromLumaChroma(s[0], s[1], s[2]);
    case Model::rgb:
      return colour::fromPremultiplied8(uint32_t(s[0]), uint32_t(s[1]), uint32_t(s[2]), 255);
    case Model::cmyk:
      return colour::fromCmyk(uint32_t(255 - s[0]), uint32_t(255 - s[1]), uint32_t(255 - s[2]),
                              uint32_t(255 - s[3]));
    case Model::ycck: {
      const int64_t luma = 65793 * int64_t(s[0]), cb = s[1] - 128, cr = s[2] - 128;
      return colour::fromCmyk(ycbcrByte(luma + 91881 * cr),
                              ycbcrByte(luma - 22554 * cb - 46802 * cr),
                              ycbcrByte(luma + 116130 * cb), uint32_t(255 - s[3]));
    }
  }
  return {};
}

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.file; }

class BlockPictureTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockPictureTest, EveryPixelExact) {
  const BlockCase& c = GetParam();
  const Recording r = decodeFixture(c.file);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.begins, 1);
  EXPECT_EQ(r.ends, 1);
  EXPECT_EQ(r.width, 37);
  EXPECT_EQ(r.height, 19);
  EXPECT_EQ(r.rows, 19);
  EXPECT_EQ(r.alphaIsOne, c.alphaIsOne);
  ASSERT_EQ(r.pixels.size(), size_t(37 * 19));
  int wrong = 0;
  for (int y = 0; y < 19; ++y) {
    for (int x = 0; x < 37; ++x) {
      const Rgba16 want = expectedPixel(c, x, y), got = r.pixels[size_t(y * 37 + x)];
      if (got != want && ++wrong <= 3) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << got.r << "," << got.g << ","
                      << got.b << "," << got.a << " want " << want.r << "," << want.g << ","
                      << want.b << "," << want.a;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Built in the buffer a sink offers, every row is the same as built in the decoder's own.
TEST_P(BlockPictureTest, RowsBuiltInTheOfferedBufferAreTheSame) {
  const Recording own = decodeFixture(GetParam().file);
  const Recording offered = decodeFixture(GetParam().file, true);
  ASSERT_EQ(offered.error, "");
  EXPECT_EQ(offered.rowsInOffered, 19);
  EXPECT_EQ(offered.pixels, own.pixels);
}

// Rows whose colour the decoder writes into offered channel slots carry the same colour
// (and only the kinds whose alpha plays no part are offered them).
TEST_P(BlockPictureTest, RowsBuiltInOfferedChannelSlotsAreTheSame) {
  const Recording own = decodeFixture(GetParam().file);
  const Recording slotted = decodeFixture(GetParam().file, true, true);
  ASSERT_EQ(slotted.error, "");
  EXPECT_EQ(slotted.rowsInSlots, GetParam().alphaIsOne ? 9 : 0);
  EXPECT_EQ(slotted.rows + slotted.rowsInSlots, 19);
  EXPECT_EQ(slotted.pixels, own.pixels);
}

constexpr BlockCase kBlockCases[] = {
    {"block_grey.jpg", Model::grey, {1, 1, 1, 1}, {1, 1, 1, 1}, true},
    {"block_ycc444.jpg", Model::lumaChroma, {1, 1, 1, 1}, {1, 1, 1, 1}, true},
    {"block_ycc422.jpg", Model::lumaChroma, {1, 2, 2, 1}, {1, 1, 1, 1}, true},
    {"block_ycc420.jpg", Model::lumaChroma, {1, 2, 2, 1}, {1, 2, 2, 1}, true},
    {"block_ycc440.jpg", Model::lumaChroma, {1, 1, 1, 1}, {1, 2, 2, 1}, true},
    {"block_ycc411.jpg", Model::lumaChroma, {1, 4, 4, 1}, {1, 1, 1, 1}, false},
    {"block_ycc410.jpg", Model::lumaChroma, {1, 4, 4, 1}, {1, 2, 2, 1}, false},
    // Coded as DC coefficients only: blocks must stay flat, not smoothed into each other.
    {"block_ycc420_dc_only_progressive.jpg", Model::lumaChroma, {1, 2, 2, 1}, {1, 2, 2, 1}, true},
    // Neither JFIF nor Adobe nor R, G, B ids: luma/chroma.
    {"block_ycc420_no_markers.jpg", Model::lumaChroma, {1, 2, 2, 1}, {1, 2, 2, 1}, true},
    // A JFIF marker makes the file luma/chroma whatever else it says.
    {"block_ycc_jfif_rgb_ids.jpg", Model::lumaChroma, {1, 1, 1, 1}, {1, 1, 1, 1}, true},
    {"block_ycc_jfif_adobe0.jpg", Model::lumaChroma, {1, 1, 1, 1}, {1, 1, 1, 1}, true},
    {"block_rgb_adobe0.jpg", Model::rgb, {1, 1, 1, 1}, {1, 1, 1, 1}, false},
    {"block_rgb_ids_420.jpg", Model::rgb, {1, 2, 2, 1}, {1, 2, 2, 1}, false},
    {"block_rgb_ids_adobe1.jpg", Model::rgb, {1, 1, 1, 1}, {1, 1, 1, 1}, false},
    {"block_cmyk.jpg", Model::cmyk, {1, 1, 1, 1}, {1, 1, 1, 1}, false},
    {"block_cmyk_half.jpg", Model::cmyk, {1, 2, 2, 1}, {1, 2, 2, 1}, false},
    {"block_ycck.jpg", Model::ycck, {1, 2, 2, 1}, {1, 2, 2, 1}, false},
    {"block_ycck_transform1.jpg", Model::ycck, {1, 2, 2, 1}, {1, 2, 2, 1}, false},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, BlockPictureTest, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           name = name.substr(0, name.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

struct KindCase {
  const char* file;
  int32_t width, height;
  bool alphaIsOne;
};

TEST(JpegDecoder, FlatPicturesReportTheirKind) {
  const KindCase cases[] = {
      {"flat_grey.jpg", 13, 7, true},    {"flat_ycc420.jpg", 13, 7, true},
      {"flat_ycc411.jpg", 13, 7, false}, {"flat_rgb.jpg", 13, 7, false},
      {"flat_cmyk.jpg", 13, 7, false},   {"flat_ycck.jpg", 13, 7, false},
  };
  for (const KindCase& c : cases) {
    const Recording r = decodeFixture(c.file);
    EXPECT_EQ(r.error, "") << c.file;
    EXPECT_EQ(r.width, c.width) << c.file;
    EXPECT_EQ(r.height, c.height) << c.file;
    EXPECT_EQ(r.alphaIsOne, c.alphaIsOne) << c.file;
    EXPECT_EQ(r.rows, c.height) << c.file;
    EXPECT_EQ(r.ends, 1) << c.file;
  }
}

// Progression, restarts, scan layout, SOF1, fill bytes, metadata, stray header bytes and a
// comment with a length of 0 change how the coefficients are coded, never what they are.
TEST(JpegDecoder, CodingVariantsDecodeToTheSamePixels) {
  const Recording reference = decodeFixture("textured.jpg");
  ASSERT_EQ(reference.error, "");
  ASSERT_EQ(reference.pixels.size(), size_t(45 * 29));
  EXPECT_TRUE(reference.alphaIsOne);
  for (const char* file : {"textured_progressive_restarts.jpg", "textured_restarts.jpg",
                           "textured_scan_per_component.jpg", "textured_metadata.jpg",
                           "textured_sof1.jpg", "textured_fill_bytes.jpg",
                           "textured_extraneous_bytes.jpg", "textured_not_sequential.jpg",
                           "textured_zero_length_comment.jpg"}) {
    const Recording r = decodeFixture(file);
    EXPECT_EQ(r.error, "") << file;
    EXPECT_EQ(r.ends, 1) << file;
    EXPECT_EQ(r.alphaIsOne, reference.alphaIsOne) << file;
    EXPECT_TRUE(r.pixels == reference.pixels) << file;
  }
}

struct FailureCase {
  const char* file;
  std::string error;
};

TEST(JpegDecoder, RefusedAndDamagedFilesFailWithoutEnd) {
  const std::string unsupported = "unsupported JPEG feature: ";
  const std::string invalid = "invalid JPEG format: ";
  const FailureCase cases[] = {
      {"fail_truncated_scan.jpg", "unexpected EOF"},
      {"fail_truncated_header.jpg", "unexpected EOF"},
      {"fail_truncated_progressive.jpg", "unexpected EOF"},
      {"fail_no_eoi.jpg", "unexpected EOF"},
      {"fail_cmyk_no_adobe.jpg",
       unsupported + "unknown color model: 4-component JPEG doesn't have Adobe APP14 metadata"},
      {"fail_precision12.jpg", unsupported + "precision"},
      {"fail_arithmetic.jpg", unsupported + "unknown marker"},
      {"fail_lossless.jpg", unsupported + "unknown marker"},
      {"fail_hierarchical.jpg", unsupported + "unknown marker"},
      {"fail_not_jpeg.jpg", invalid + "unknown marker"},
      {"fail_no_image.jpg", invalid + "JPEG datastream contains no image"},
      {"fail_two_components.jpg", unsupported + "2-component JPEG"},
      {"fail_subsampling_3x1.jpg", unsupported + "subsampling with sampling factors 3x1, 1x1, 1x1"},
      {"fail_cmyk_subsampling.jpg",
       unsupported + "subsampling with sampling factors 2x1, 1x1, 1x1, 2x1"},
      {"fail_bad_huffman_code.jpg", invalid + "bad Huffman code"},
      {"fail_wrong_restart_marker.jpg", invalid + "found marker 0xd5 instead of RST1"},
      {"fail_short_scan.jpg", invalid + "premature end of data segment"},
      {"fail_bytes_after_scan.jpg", invalid + "2 extraneous bytes before marker 0xd9"},
      {"fail_bogus_progression.jpg",
       invalid + "inconsistent progression sequence for component 0 coefficient 0"},
  };
  for (const FailureCase& c : cases) {
    const Recording r = decodeFixture(c.file);
    EXPECT_EQ(r.error, c.error) << c.file;
    EXPECT_EQ(r.ends, 0) << c.file;
    EXPECT_LE(r.begins, 1) << c.file;
    EXPECT_LE(r.rows, std::max(r.height, 0)) << c.file;
  }
}

TEST(JpegDecoder, RowsStreamBeforeDamageFurtherDownIsFound) {
  const Recording r = decodeFixture("fail_truncated_scan.jpg");
  EXPECT_EQ(r.error, "unexpected EOF");
  EXPECT_EQ(r.begins, 1);
  EXPECT_GT(r.rows, 0);
  EXPECT_LT(r.rows, 29);
  EXPECT_EQ(r.ends, 0);
}

TEST(JpegDecoder, CoefficientBufferBeyondHalfThePhysicalMemoryIsRefused) {
  const uint64_t memory = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE));
  const uint64_t needed = uint64_t(8188) * 8188 * 4 * 128;  // 65500x65500, four components
  if (needed <= memory / 2) GTEST_SKIP() << "this machine has memory for the whole buffer";
  const Recording r = decodeFixture("fail_huge_progressive.jpg");
  EXPECT_EQ(r.error.rfind("unsupported JPEG feature: image too large: 65500x65500 needs ", 0), 0u)
      << r.error;
  EXPECT_EQ(r.begins, 0);
}

TEST(JpegDecoder, ReadFailureKeepsItsFileErrorText) {
  // Reading a directory fails with EISDIR in the middle of libjpeg's input callback.
  const std::string path = PIXFORGE_SOURCE_DIR;
  const Recording r = decodeFile(path);
  EXPECT_EQ(r.error, fileError("read", path, EISDIR));
  EXPECT_EQ(r.begins, 0);
}

class ThrowingSink : public RowSink {
 public:
  void begin(int32_t, int32_t, bool) override {}
  void row(const Rgba16*) override {
    if (++rows_ == 3) throw std::runtime_error("sink full");
  }
  void end() override {}

 private:
  int rows_ = 0;
};

TEST(JpegDecoder, SinkExceptionLeavesTheDecoderCleanly) {
  // Under the sanitizers this also shows that libjpeg's memory is released.
  for (const char* file : {"textured.jpg", "textured_progressive_restarts.jpg"}) {
    const std::string path = fixture(file);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ByteStream in(fd, path);
    ThrowingSink sink;
    EXPECT_THROW(decodeJpeg(in, sink), std::runtime_error) << file;
    ::close(fd);
  }
}

}  // namespace
