// PNG decoding: the container read here chunk by chunk, the image data inflated by ISA-L
// straight into the current row, rows unfiltered by src/png_kernels.cc, and each row turned
// into Rgba16 by the colour rule (src/png_colour.cc). Memory limits are checked before
// anything large is allocated, and the image data's zlib stream is inflated to its end and
// its Adler-32 checked even when the last row came earlier: a picture is good only if every
// byte of the file up to IEND is.
#include "png_decoder.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "huge_pages.h"
#include "memory.h"
#include "png_colour.h"
#include "png_kernels.h"

namespace {

using png::Colours;
using png::Header;

[[noreturn]] void invalid(const std::string& what) {
  throw DecodeError("png: invalid format: " + what);
}

[[noreturn]] void unsupported(const std::string& what) {
  throw DecodeError("png: unsupported feature: " + what);
}

[[noreturn]] void cutOff() { throw DecodeError("unexpected EOF"); }

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t bigEndian16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

// Zeroed: rows start as the all-zero "previous row" of the filters, and Adam7 passes OR
// sub-byte samples into the image. calloc gets large blocks as fresh pages, so a big
// buffer costs memory only as rows fill it.
template <typename T>
Buffer<T> allocate(uint64_t count) {
  Buffer<T> buffer(static_cast<T*>(std::calloc(size_t(count), sizeof(T))));
  if (!buffer) unsupported("image too large: out of memory");
  return buffer;
}

// ---------------------------------------------------------------------------------------
// Chunks: length, type, data and the CRC over type and data, which is checked for every
// chunk, read-past ones included.

constexpr uint32_t kMaxChunkLength = 0x7fffffff;

class ChunkReader {
 public:
  explicit ChunkReader(ByteStream& in) : in_(in) {}

  void signature() {
    static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t bytes[8];
    exactly(bytes, sizeof bytes);
    if (std::memcmp(bytes, kSignature, sizeof bytes) != 0) invalid("invalid signature");
  }

  // Starts the next chunk: its length and type.
  void next() {
    uint8_t head[8];
    exactly(head, sizeof head);
    length_ = left_ = bigEndian32(head);
    std::memcpy(type_, head + 4, 4);
    crc_ = crc32_gzip_refl(0, type_, 4);
    const bool letters = std::all_of(type_, type_ + 4, [](uint8_t c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (!letters) invalid("invalid chunk type");
  }

  bool is(const char* type) const { return std::memcmp(type_, type, 4) == 0; }
  std::string name() const { return std::string(reinterpret_cast<const char*>(type_), 4); }
  uint32_t length() const { return length_; }
  uint32_t left() const { return left_; }

  // Reads n bytes of the chunk's data (n <= left()).
  void read(uint8_t* dst, size_t n) {
    exactly(dst, n);
    crc_ = crc32_gzip_refl(crc_, dst, n);
    left_ -= uint32_t(n);
  }

  // Reads the rest of the data and the CRC; false when the CRC does not match.
  [[nodiscard]] bool finish() {
    uint8_t block[4096];
    while (left_ > 0) read(block, std::min<size_t>(left_, sizeof block));
    uint8_t stored[4];
    exactly(stored, sizeof stored);
    return bigEndian32(stored) == crc_;
  }

 private:
  void exactly(uint8_t* dst, size_t n) {
    if (in_.read(dst, n) < n) cutOff();
  }

  ByteStream& in_;
  uint8_t type_[4] = {};
  uint32_t length_ = 0, left_ = 0;
  uint32_t crc_ = 0;
};

// ---------------------------------------------------------------------------------------
// The header, by the PNG standard.

bool validDepth(uint8_t colourType, uint8_t depth) {
  switch (colourType) {
    case png::kGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case png::kIndexed: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case png::kRgb:
    case png::kGreyAlpha:
    case png::kRgba: return depth == 8 || depth == 16;
    default: return false;
  }
}

Header parseHeader(const uint8_t* d) {
  Header h;
  h.width = bigEndian32(d);
  h.height = bigEndian32(d + 4);
  h.depth = d[8];
  h.colourType = d[9];
  if (h.width == 0 || h.width > kMaxChunkLength) invalid("invalid image width");
  if (h.height == 0 || h.height > kMaxChunkLength) invalid("invalid image height");
  const bool knownType = h.colourType == png::kGrey || h.colourType == png::kRgb ||
                         h.colourType == png::kIndexed || h.colourType == png::kGreyAlpha ||
                         h.colourType == png::kRgba;
  if (!knownType) unsupported("invalid color type");
  if (!validDepth(h.colourType, h.depth)) unsupported("invalid bit depth");
  if (d[10] != 0) unsupported("invalid compression method");
  if (d[11] != 0) unsupported("invalid filter method");
  if (d[12] > 1) invalid("invalid interlace method");
  h.interlaced = d[12] == 1;
  // A scanline, its filter byte included, must have a 32-bit length, as zlib's counters do.
  if (png::rowBytes(h, h.width) >= 0xffffffffu) {
    unsupported("image too large (arithmetic overflow)");
  }
  return h;
}

// What the decoder holds at once: two scanlines and slack, and the whole image in the
// file's layout when interlaced; INT64_MAX when that cannot be counted in 64 bits.
int64_t decoderBytes(const Header& h) {
  const uint64_t row = png::rowBytes(h, h.width);
  uint64_t rows = h.interlaced ? uint64_t(h.height) : 1, image = 0, total = 0;
  if (__builtin_mul_overflow(row, rows, &image) ||
      __builtin_add_overflow(image, 3 * (row + 1), &total) || total > uint64_t(INT64_MAX)) {
    return INT64_MAX;
  }
  return int64_t(total);
}

// The run's one memory budget: the decoder's buffers with what the stages after it hold
// (`others`: the colour rule's row, the scaler's rows, the output text), checked before any
// of them is allocated.
void checkMemory(const Header& h, int64_t others) {
  const int64_t total = addBytes(decoderBytes(h), others);
  if (total <= memoryBudget()) return;
  unsupported("image too large: " + std::to_string(h.width) + "x" + std::to_string(h.height) +
              (h.interlaced ? " interlaced" : "") + " needs " +
              (total == INT64_MAX ? std::string("more than 2^63") : std::to_string(total)) +
              " bytes of memory");
}

// ---------------------------------------------------------------------------------------
// The image data: one zlib stream over consecutive IDAT chunks, inflated by ISA-L.

class ImageData {
 public:
  // `chunks` has just started the first IDAT.
  explicit ImageData(ChunkReader& chunks)
      : chunks_(chunks), state_(std::make_unique<inflate_state>()),
        input_(allocate<uint8_t>(kInputSize)) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB;  // the zlib header is parsed and the Adler-32 checked
  }

  static void checkLength(const ChunkReader& chunks) {
    if (chunks.length() > kMaxChunkLength) invalid("invalid chunk length");
  }

  // Inflates exactly n bytes into dst.
  void read(uint8_t* dst, size_t n) {
    inflate_state& s = *state_;
    s.next_out = dst;
    s.avail_out = uint32_t(n);
    for (;;) {
      inflate();
      if (s.avail_out == 0) return;
      if (s.block_state == ISAL_BLOCK_FINISH || (s.avail_in == 0 && !refill())) {
        invalid("IDAT stream too short");
      }
    }
  }

  // After the last row: the rest of the stream is inflated and dropped (its checksum must
  // still match), compressed bytes after its end and the rest of the IDAT chunks are read
  // past. Leaves `chunks` at the first chunk after the image data.
  void finish() {
    inflate_state& s = *state_;
    auto scratch = allocate<uint8_t>(kInputSize);
    while (s.block_state != ISAL_BLOCK_FINISH) {
      s.next_out = scratch.get();
      s.avail_out = kInputSize;
      inflate(true);
      if (s.block_state == ISAL_BLOCK_FINISH) break;
      if (s.avail_out > 0 && s.avail_in == 0 && !refill()) {
        throw DecodeError("zlib: incomplete compressed image data");
      }
    }
    s.avail_in = 0;
    while (refill()) s.avail_in = 0;
  }

 private:
  static constexpr uint32_t kInputSize = 1 << 16;

  // Damage in the stream after the last row is reported as a bad CRC when the chunk it is
  // in has one, as before it was read this far.
  void inflate(bool rowsDone = false) {
    const int ret = isal_inflate(state_.get());
    if (ret == ISAL_DECOMP_OK || ret == ISAL_END_INPUT || ret == ISAL_OUT_OVERFLOW) return;
    if (rowsDone && !ended_ && !chunks_.finish()) invalid("invalid chunk checksum");
    throw DecodeError("zlib: invalid compressed image data");
  }

  // More input from the IDAT chunks; false once they end (`chunks` then holds the next one).
  bool refill() {
    if (ended_) return false;
    while (chunks_.left() == 0) {
      if (!chunks_.finish()) invalid("invalid chunk checksum");
      chunks_.next();
      if (!chunks_.is("IDAT")) {
        ended_ = true;
        return false;
      }
      checkLength(chunks_);
    }
    const uint32_t n = std::min(chunks_.left(), kInputSize);
    chunks_.read(input_.get(), n);
    for (uint32_t i = 0; i < n && headerBytes_ < 2; ++i) header_[headerBytes_++] = input_[i];
    if (headerBytes_ == 2 && !headerChecked_) checkHeader();
    state_->next_in = input_.get();
    state_->avail_in = n;
    return true;
  }

  // The zlib header, judged before ISA-L sees it: ISA-L takes a window size above the 32 KiB
  // that RFC 1950 allows, which zlib (and so libpng) refuses, and left to itself allows
  // distances up to 32 KiB whatever window the header declares. With hist_bits set, one
  // beyond the declared window is damage where ISA-L checks it, which is not everywhere
  // (near the stream's end it lets some through; docs/formats.md has the measurements).
  void checkHeader() {
    headerChecked_ = true;
    const unsigned method = header_[0] & 0x0f, windowBits = (header_[0] >> 4) + 8u;
    const bool checked = (header_[0] * 256u + header_[1]) % 31 == 0;
    if (method != 8 || windowBits > 15 || !checked || (header_[1] & 0x20)) {
      throw DecodeError("zlib: invalid compressed image data");
    }
    if (windowBits < 15) state_->hist_bits = windowBits;  // 0, the default, is 32 KiB
  }

  ChunkReader& chunks_;
  std::unique_ptr<inflate_state> state_;  // some 100 KiB of tables and window
  Buffer<uint8_t> input_;
  bool ended_ = false;
  uint8_t header_[2] = {};  // of the zlib stream
  unsigned headerBytes_ = 0;
  bool headerChecked_ = false;
};

// ---------------------------------------------------------------------------------------
// Scanlines to rows.

// A scanline buffer: the filter byte, the row, and slack for the vector kernels.
struct Scanline {
  explicit Scanline(uint64_t bytes)
      : bytes_(bytes), data_(allocate<uint8_t>(1 + bytes + png_kernels::kRowSlack)) {}
  uint8_t* whole() { return data_.get(); }  // filter byte first
  uint8_t* row() { return data_.get() + 1; }

  uint64_t bytes_;
  Buffer<uint8_t> data_;
};

// Reads one scanline of `bytes` into `current` and unfilters it against `previous`.
void nextScanline(ImageData& data, Scanline& current, Scanline& previous, unsigned bpp) {
  data.read(current.whole(), size_t(1 + current.bytes_));
  const uint8_t filter = current.whole()[0];
  if (filter > png_kernels::kPaeth) invalid("invalid scanline filter");
  png_kernels::unfilter(filter, current.row(), previous.row(), size_t(current.bytes_), bpp);
}

unsigned bytesPerPixel(const Header& h) {
  return std::max(1u, unsigned(png::channelCount(h.colourType) * h.depth / 8));
}

void readRows(ImageData& data, const Header& h, png::SampleSink& sink) {
  const uint64_t bytes = png::rowBytes(h, h.width);
  Scanline a(bytes), b(bytes);
  Scanline* current = &a;
  Scanline* previous = &b;
  const unsigned bpp = bytesPerPixel(h);
  for (uint32_t y = 0; y < h.height; ++y) {
    nextScanline(data, *current, *previous, bpp);
    sink.row(current->row());
    std::swap(current, previous);
  }
}

// Places pixel i of a pass row at pixel x of an image row.
void placePixel(const uint8_t* pass, uint32_t i, uint8_t* row, uint64_t x, unsigned depth,
                unsigned bpp) {
  if (depth >= 8) {
    std::memcpy(row + x * bpp, pass + uint64_t(i) * bpp, bpp);
    return;
  }
  const uint64_t from = uint64_t(i) * depth, to = x * depth;
  const unsigned mask = (1u << depth) - 1;
  const unsigned sample = (pass[from / 8] >> (8 - depth - from % 8)) & mask;
  row[to / 8] = uint8_t(row[to / 8] | sample << (8 - depth - to % 8));
}

// Adam7: seven passes over the image, each a reduced image of its own (an empty one has
// no scanlines at all), gathered into the whole image before any row goes out.
void readInterlaced(ImageData& data, const Header& h, png::SampleSink& sink) {
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  static constexpr Pass kPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const uint64_t stride = png::rowBytes(h, h.width);
  auto image = huge_pages::zeroedBlock(size_t(stride * h.height));
  if (!image) unsupported("image too large: out of memory");
  const unsigned bpp = bytesPerPixel(h);
  for (const Pass& p : kPasses) {
    if (h.width <= p.x0 || h.height <= p.y0) continue;
    const uint32_t width = (h.width - p.x0 + p.dx - 1) / p.dx;
    const uint32_t height = (h.height - p.y0 + p.dy - 1) / p.dy;
    const uint64_t bytes = png::rowBytes(h, width);
    Scanline a(bytes), b(bytes);
    Scanline* current = &a;
    Scanline* previous = &b;
    for (uint32_t r = 0; r < height; ++r) {
      nextScanline(data, *current, *previous, bpp);
      uint8_t* row = image.get() + (uint64_t(p.y0) + uint64_t(r) * p.dy) * stride;
      for (uint32_t i = 0; i < width; ++i) {
        placePixel(current->row(), i, row, p.x0 + uint64_t(i) * p.dx, h.depth, bpp);
      }
      std::swap(current, previous);
    }
  }
  for (uint32_t y = 0; y < h.height; ++y) sink.row(image.get() + uint64_t(y) * stride);
}

// ---------------------------------------------------------------------------------------
// The chunks around the image data.

class Decoder {
 public:
  explicit Decoder(ByteStream& in) : chunks_(in) {}

  void decode(png::SampleSink& sink) {
    chunks_.signature();
    readHeader();
    readUntilImageData();
    if (header_.colourType == png::kIndexed && !colours_.paletteSize) {
      invalid("missing PLTE for indexed image");
    }
    checkMemory(header_, sink.bytesHeldFor(header_));
    sink.begin(header_, colours_);
    ImageData::checkLength(chunks_);
    ImageData data(chunks_);
    if (header_.interlaced) {
      readInterlaced(data, header_, sink);
    } else {
      readRows(data, header_, sink);
    }
    data.finish();
    readUntilEnd();
  }

 private:
  void readHeader() {
    chunks_.next();
    if (!chunks_.is("IHDR")) invalid("missing IHDR chunk");
    if (chunks_.length() != 13) invalid("invalid IHDR chunk size");
    uint8_t data[13];
    chunks_.read(data, sizeof data);
    // What the header says is judged before its CRC.
    header_ = parseHeader(data);
    checkMemory(header_, 0);
    checkCrc();
  }

  // Ends with `chunks_` at the first IDAT.
  void readUntilImageData() {
    for (;;) {
      chunks_.next();
      if (chunks_.is("IDAT")) return;
      if (chunks_.is("IEND")) invalid("IEND before the image data");
      if (chunks_.is("IHDR")) invalid("duplicate IHDR chunk");
      if (chunks_.is("PLTE")) {
        takePalette();
      } else if (chunks_.is("tRNS")) {
        takeTransparency();
      } else {
        skip();
      }
    }
  }

  // After the image data, up to the end of IEND; what follows IEND is never read.
  void readUntilEnd() {
    for (;; chunks_.next()) {
      if (chunks_.is("IEND")) {
        if (chunks_.length() != 0) invalid("invalid chunk length");
        return checkCrc();
      }
      if (chunks_.is("IDAT")) invalid("IDAT chunk after the image data");
      if (chunks_.is("IHDR")) invalid("duplicate IHDR chunk");
      if (chunks_.is("PLTE")) invalid("PLTE chunk after the image data");
      if (chunks_.is("tRNS")) invalid("tRNS chunk after the image data");
      skip();
    }
  }

  void takePalette() {
    if (seenPlte_) invalid("duplicate PLTE chunk");
    seenPlte_ = true;
    if (header_.colourType == png::kGrey || header_.colourType == png::kGreyAlpha) {
      return skip();  // a palette means nothing to grey, wherever it stands
    }
    if (seenTrns_) invalid("PLTE chunk after tRNS");
    const uint32_t length = chunks_.length();
    const bool indexed = header_.colourType == png::kIndexed;
    if (length == 0 || length % 3 != 0 || length > 3 * 256 ||
        (indexed && length / 3 > (1u << header_.depth))) {
      checkCrc();  // a cut file is cut, whatever its palette
      invalid("invalid chunk length");
    }
    uint8_t data[3 * 256];
    chunks_.read(data, length);
    checkCrc();
    if (!indexed) return;  // a suggested palette for truecolour: not used
    colours_.paletteSize = length / 3;
    for (uint32_t i = 0; i < colours_.paletteSize; ++i) {
      colours_.palette[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2], 255};
    }
  }

  // tRNS in the wrong place or of the wrong length fails; a palette tRNS longer than PLTE
  // keeps the alpha of PLTE's entries (the others read as opaque black whatever it says).
  void takeTransparency() {
    if (seenTrns_) invalid("duplicate tRNS chunk");
    seenTrns_ = true;
    const uint8_t type = header_.colourType;
    if (type == png::kGreyAlpha || type == png::kRgba) invalid("tRNS chunk in an image with alpha");
    const bool indexed = type == png::kIndexed;
    if (indexed && !colours_.paletteSize) invalid("tRNS chunk before PLTE");
    const uint32_t length = chunks_.length();
    const uint32_t expected = type == png::kGrey ? 2 : type == png::kRgb ? 6 : 0;
    if ((expected && length != expected) || (!expected && length > 256)) {
      invalid("bad tRNS length " + std::to_string(length));
    }
    uint8_t data[256];
    chunks_.read(data, length);
    if (!chunks_.finish()) invalid("invalid tRNS chunk checksum");
    colours_.hasTrns = true;
    if (indexed) {
      for (uint32_t i = 0; i < std::min(length, colours_.paletteSize); ++i) {
        colours_.palette[i].alpha = data[i];
      }
      return;
    }
    // Bits above the bit depth are masked off, as the PNG standard says and libpng does:
    // grey 0x0180 at 8 bits is 0x80.
    const uint16_t mask = uint16_t((1u << header_.depth) - 1);
    if (type == png::kGrey) {
      colours_.trnsGrey = uint16_t(bigEndian16(data) & mask);
    } else {
      colours_.trnsRed = uint16_t(bigEndian16(data) & mask);
      colours_.trnsGreen = uint16_t(bigEndian16(data + 2) & mask);
      colours_.trnsBlue = uint16_t(bigEndian16(data + 4) & mask);
    }
  }

  // A chunk this decoder does not use (ancillary, private or unknown critical): read past
  // once its CRC matches.
  void skip() {
    if (chunks_.length() > kMaxChunkLength) invalid("invalid " + chunks_.name() + " chunk length");
    if (!chunks_.finish()) invalid("invalid " + chunks_.name() + " chunk checksum");
  }

  void checkCrc() {
    if (!chunks_.finish()) invalid("invalid chunk checksum");
  }

  ChunkReader chunks_;
  Header header_;
  Colours colours_;
  bool seenPlte_ = false, seenTrns_ = false;
};

}  // namespace

void png::decodeSamples(ByteStream& in, SampleSink& sink) { Decoder(in).decode(sink); }

void decodePng(ByteStream& in, RowSink& sink) {
  const std::unique_ptr<png::SampleSink> converter = png::colourRule(sink);
  png::decodeSamples(in, *converter);
  sink.end();
}
