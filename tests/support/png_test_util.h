// For the PNG decoder's tests: random images of every kind written as PNG files byte by
// byte (every filter type, Adam7, IDAT splits anywhere), and libpng, the reference library,
// decoding them to the file's own samples.
#pragma once
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_stream.h"
#include "colour.h"
#include "pixel.h"
#include "png_colour.h"
#include "png_decoder.h"

namespace png_test {

inline std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
inline std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }

inline std::string chunk(std::string_view type, std::string_view data) {
  const std::string typed = std::string(type) + std::string(data);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()));
  return be32(uint32_t(data.size())) + typed + be32(uint32_t(crc));
}

inline const std::string kSignature = "\x89PNG\r\n\x1a\n";

// A picture in the file's own layout: rows of rowBytes(header, width) bytes, padding bits
// of the last byte of a row zero.
struct Image {
  png::Header header;
  std::vector<uint8_t> samples;
  std::string plte, trns;  // chunk data; empty for none
};

struct Pass {
  uint32_t x0, y0, dx, dy;
};
inline constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
inline constexpr Pass kWhole = {0, 0, 1, 1};

inline unsigned sampleAt(const uint8_t* row, uint64_t i, unsigned depth) {
  if (depth >= 8) return row[i];
  const uint64_t bit = i * depth;
  return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

inline void setSample(uint8_t* row, uint64_t i, unsigned depth, unsigned v) {
  if (depth >= 8) {
    row[i] = uint8_t(v);
    return;
  }
  const uint64_t bit = i * depth;
  row[bit / 8] = uint8_t(row[bit / 8] | v << (8 - depth - bit % 8));
}

// The rows of one pass (or of the whole image), unfiltered.
inline std::vector<std::string> passRows(const Image& img, const Pass& p) {
  const png::Header& h = img.header;
  std::vector<std::string> rows;
  if (h.width <= p.x0 || h.height <= p.y0) return rows;
  const uint32_t width = (h.width - p.x0 + p.dx - 1) / p.dx;
  const uint64_t stride = png::rowBytes(h, h.width), bytes = png::rowBytes(h, width);
  const unsigned perPixel = unsigned(png::channelCount(h.colourType)) * h.depth;  // bits
  for (uint32_t y = p.y0; y < h.height; y += p.dy) {
    const uint8_t* src = img.samples.data() + y * stride;
    std::string row(bytes, '\0');
    uint8_t* dst = reinterpret_cast<uint8_t*>(row.data());
    for (uint32_t i = 0; i < width; ++i) {
      const uint64_t x = p.x0 + uint64_t(i) * p.dx;
      if (h.depth >= 8) {
        std::memcpy(dst + i * perPixel / 8, src + x * perPixel / 8, perPixel / 8);
      } else {
        setSample(dst, i, h.depth, sampleAt(src, x, h.depth));
      }
    }
    rows.push_back(row);
  }
  return rows;
}

inline uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Scanlines of the rows, each with a random filter type.
inline std::string filtered(const std::vector<std::string>& rows, unsigned bpp,
                            std::mt19937& rng) {
  std::string out;
  std::string previous(rows.empty() ? 0 : rows[0].size(), '\0');
  for (const std::string& row : rows) {
    const int filter = int(rng() % 5);
    out += char(filter);
    for (size_t i = 0; i < row.size(); ++i) {
      const int x = uint8_t(row[i]), b = uint8_t(previous[i]);
      const int a = i >= bpp ? uint8_t(row[i - bpp]) : 0;
      const int c = i >= bpp ? uint8_t(previous[i - bpp]) : 0;
      const int predictor = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2
                            : filter == 4 ? paeth(a, b, c) : 0;
      out += char(x - predictor);
    }
    previous = row;
  }
  return out;
}

inline unsigned bytesPerPixel(const png::Header& h) {
  return std::max(1u, unsigned(png::channelCount(h.colourType) * h.depth / 8));
}

// The image's scanlines as the zlib stream compresses them.
inline std::string scanlines(const Image& img, std::mt19937& rng) {
  std::string raw;
  const unsigned bpp = bytesPerPixel(img.header);
  if (!img.header.interlaced) return filtered(passRows(img, kWhole), bpp, rng);
  for (const Pass& p : kAdam7) raw += filtered(passRows(img, p), bpp, rng);
  return raw;
}

// A zlib stream; windowBits below 15 make zlib declare (and keep to) a smaller window;
// Z_FIXED as the strategy gives fixed-Huffman blocks only.
inline std::string compress(const std::string& raw, int level, int windowBits = 15,
                            int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy);
  std::string out(deflateBound(&z, uLong(raw.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = uInt(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string ihdr(const png::Header& h) {
  return chunk("IHDR", be32(h.width) + be32(h.height) + char(h.depth) + char(h.colourType) +
                           '\0' + '\0' + char(h.interlaced ? 1 : 0));
}

// The zlib data cut into IDAT chunks at random points, empty chunks among them.
inline std::string idats(const std::string& zdata, std::mt19937& rng) {
  std::string out;
  size_t at = 0;
  while (at < zdata.size()) {
    const size_t n = rng() % 4 == 0 ? 0 : 1 + rng() % (zdata.size() - at);
    out += chunk("IDAT", zdata.substr(at, n));
    at += n;
  }
  if (rng() % 2) out += chunk("IDAT", "");
  return out;
}

inline std::string encode(const Image& img, std::mt19937& rng) {
  std::string png = kSignature + ihdr(img.header);
  if (rng() % 3 == 0) png += chunk("gAMA", be32(45455));
  if (!img.plte.empty()) png += chunk("PLTE", img.plte);
  if (!img.trns.empty()) png += chunk("tRNS", img.trns);
  png += idats(compress(scanlines(img, rng), int(rng() % 10)), rng);
  if (rng() % 3 == 0) png += chunk("tEXt", std::string("k") + '\0' + "v");
  return png + chunk("IEND", "");
}

// Samples drawn so that deflate finds matches within and across rows.
inline Image randomImage(const png::Header& h, std::mt19937& rng) {
  Image img{h, {}, {}, {}};
  const uint64_t stride = png::rowBytes(h, h.width);
  img.samples.assign(stride * h.height, 0);
  const uint64_t perRow = uint64_t(h.width) * png::channelCount(h.colourType);
  const unsigned entries = h.colourType == png::kIndexed ? 1 + rng() % (1u << h.depth) : 0;
  for (uint32_t y = 0; y < h.height; ++y) {
    uint8_t* row = img.samples.data() + y * stride;
    const bool copy = y > 0 && rng() % 3 == 0;
    for (uint64_t i = 0; i < perRow; ++i) {
      if (h.depth == 16) {
        const uint16_t v = copy ? uint16_t(row[2 * i - stride] << 8 | row[2 * i + 1 - stride])
                                : uint16_t(rng());
        row[2 * i] = uint8_t(v >> 8);
        row[2 * i + 1] = uint8_t(v);
      } else {
        const unsigned max = entries ? entries : 1u << h.depth;
        const unsigned v = copy ? sampleAt(row - stride, i, h.depth) : unsigned(rng() % max);
        setSample(row, i, h.depth, v);
      }
    }
  }
  if (entries) {
    for (unsigned i = 0; i < 3 * entries; ++i) img.plte += char(rng());
  }
  // tRNS for a third of the images that may have one: the first pixel's colour, or alpha
  // for some of the palette.
  // Below 16 bits, the bits above the depth are set now and then: they are masked off.
  const uint8_t* first = img.samples.data();
  const unsigned high = h.depth < 16 && rng() % 2 ? (0xffffu << h.depth) & rng() : 0;
  if (rng() % 3 == 0) {
    if (h.colourType == png::kGrey) {
      img.trns = h.depth == 16 ? std::string(first, first + 2)
                               : be16(sampleAt(first, 0, h.depth) | high);
    } else if (h.colourType == png::kRgb) {
      img.trns = h.depth == 16 ? std::string(first, first + 6)
                               : be16(first[0] | high) + be16(first[1]) + be16(first[2] | high);
    } else if (h.colourType == png::kIndexed) {
      for (unsigned i = 0, n = 1 + rng() % entries; i < n; ++i) img.trns += char(rng());
    }
  }
  return img;
}

// ---- libpng as the reference.

struct Reference {
  png::Header header;
  std::vector<uint8_t> samples;
  std::string plte, trns;
  std::string error;  // empty on success
};

struct MemoryInput {
  const std::string* bytes;
  size_t at = 0;
};

inline void readMemory(png_structp p, png_bytep out, png_size_t n) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(p));
  if (n > in->bytes->size() - in->at) png_error(p, "unexpected EOF");
  std::memcpy(out, in->bytes->data() + in->at, n);
  in->at += n;
}

// The error pointer is the text to keep the message in.
inline void recordError(png_structp p, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(p)) = message;
  png_longjmp(p, 1);
}

inline void ignoreWarning(png_structp, png_const_charp) {}

// Reads up to the image data from memory, with unknown critical chunks kept rather than
// refused and no limits below the format's. Called after setjmp.
inline void readInfo(png_structp p, png_infop info, MemoryInput& in) {
  png_set_read_fn(p, &in, readMemory);
  png_set_keep_unknown_chunks(p, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_user_limits(p, 0x7fffffff, 0x7fffffff);
  png_set_benign_errors(p, 1);
  png_read_info(p, info);
}

// Decodes with libpng, no transformations: the rows as the file holds them (Adam7 passes
// put together by libpng). Nothing with a destructor lives between setjmp and longjmp.
inline void decodeWithLibpng(const std::string& file, Reference& ref, png_bytepp rows,
                             png_structp p, png_infop info) {
  MemoryInput in{&file};
  if (setjmp(png_jmpbuf(p))) return;
  readInfo(p, info, in);
  ref.header.width = png_get_image_width(p, info);
  ref.header.height = png_get_image_height(p, info);
  ref.header.depth = png_get_bit_depth(p, info);
  ref.header.colourType = png_get_color_type(p, info);
  ref.header.interlaced = png_get_interlace_type(p, info) != PNG_INTERLACE_NONE;
  if (!rows) return;  // asked for the header only
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  png_read_image(p, rows);
  png_read_end(p, nullptr);
  png_colorp palette;
  int entries = 0;
  if (png_get_PLTE(p, info, &palette, &entries)) {
    ref.plte.assign(reinterpret_cast<const char*>(palette), size_t(entries) * 3);
  }
  png_bytep alpha;
  int count = 0;
  png_color_16p colour;
  if (png_get_tRNS(p, info, &alpha, &count, &colour)) {
    if (ref.header.colourType == png::kIndexed) {
      ref.trns.assign(reinterpret_cast<const char*>(alpha), size_t(count));
    } else if (ref.header.colourType == png::kGrey) {
      ref.trns = be16(colour->gray);
    } else {
      ref.trns = be16(colour->red) + be16(colour->green) + be16(colour->blue);
    }
  }
}

inline Reference libpngDecode(const std::string& file) {
  Reference ref;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ref.error, recordError, ignoreWarning);
  png_infop info = png_create_info_struct(p);
  decodeWithLibpng(file, ref, nullptr, p, info);
  png_destroy_read_struct(&p, &info, nullptr);
  if (!ref.error.empty()) return ref;
  const uint64_t stride = png::rowBytes(ref.header, ref.header.width);
  ref.samples.assign(stride * ref.header.height, 0);
  std::vector<png_bytep> rows(ref.header.height);
  for (uint32_t y = 0; y < ref.header.height; ++y) rows[y] = ref.samples.data() + y * stride;
  p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ref.error, recordError, ignoreWarning);
  info = png_create_info_struct(p);
  decodeWithLibpng(file, ref, rows.data(), p, info);
  png_destroy_read_struct(&p, &info, nullptr);
  return ref;
}

// Zeroes the bits after the last sample of each row, which mean nothing: a decoder may
// pass on what the file has there (this one does) or clear them (libpng does).
inline std::vector<uint8_t> withoutPadding(std::vector<uint8_t> samples, const png::Header& h) {
  const uint64_t stride = png::rowBytes(h, h.width);
  const uint64_t bits = uint64_t(h.width) * png::channelCount(h.colourType) * h.depth % 8;
  if (bits == 0 || stride == 0) return samples;
  for (uint64_t end = stride; end <= samples.size(); end += stride) {
    samples[end - 1] = uint8_t(samples[end - 1] & (0xff00 >> bits));
  }
  return samples;
}

// ---- libpng's final pixels: the image expanded to RGBA by libpng's own transformations
// (palette, grey widened by bit replication, tRNS turned into alpha), then each pixel by
// the colour rule's non-premultiplied row, which gives every kind's value when alpha is
// full.

struct ReferencePixels {
  uint32_t width = 0, height = 0;
  std::vector<Rgba16> pixels;
  std::string error;  // empty on success
};

inline void rgbaWithLibpng(const std::string& file, ReferencePixels& ref,
                           std::vector<uint8_t>& image, uint64_t maxPixels, png_structp p,
                           png_infop info) {
  MemoryInput in{&file};
  if (setjmp(png_jmpbuf(p))) return;
  readInfo(p, info, in);
  ref.width = png_get_image_width(p, info);
  ref.height = png_get_image_height(p, info);
  if (uint64_t(ref.width) * ref.height > maxPixels) png_error(p, "too large to compare");
  png_set_expand(p);
  png_set_gray_to_rgb(p);
  png_set_filler(p, 0xffff, PNG_FILLER_AFTER);  // only where there is no alpha by now
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  const size_t stride = png_get_rowbytes(p, info);
  image.assign(stride * ref.height, 0);
  std::vector<png_bytep> rows(ref.height);
  for (uint32_t y = 0; y < ref.height; ++y) rows[y] = image.data() + y * stride;
  png_read_image(p, rows.data());
  png_read_end(p, nullptr);
  const bool wide = png_get_bit_depth(p, info) == 16;
  ref.pixels.resize(size_t(ref.width) * ref.height);
  for (size_t i = 0; i < ref.pixels.size(); ++i) {
    if (wide) {
      const uint8_t* s = image.data() + 8 * i;
      ref.pixels[i] = colour::fromStraight16(uint32_t(s[0] << 8 | s[1]), uint32_t(s[2] << 8 | s[3]),
                                             uint32_t(s[4] << 8 | s[5]), uint32_t(s[6] << 8 | s[7]));
    } else {
      const uint8_t* s = image.data() + 4 * i;
      ref.pixels[i] = colour::fromStraight8(s[0], s[1], s[2], s[3]);
    }
  }
}

// libpng's pixels after the colour rule; an image of more than maxPixels is not decoded.
inline ReferencePixels libpngPixels(const std::string& file,
                                    uint64_t maxPixels = std::numeric_limits<uint64_t>::max()) {
  ReferencePixels ref;
  std::vector<uint8_t> image;
  png_structp p =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &ref.error, recordError, ignoreWarning);
  png_infop info = png_create_info_struct(p);
  rgbaWithLibpng(file, ref, image, maxPixels, p, info);
  png_destroy_read_struct(&p, &info, nullptr);
  return ref;
}

// ---- The decoder under test, on bytes in memory: its samples, and the pixels its colour
// rule makes of them.

struct Decoded {
  png::Header header;
  png::Colours colours;
  std::vector<uint8_t> samples;
  std::vector<Rgba16> pixels;
  bool collected = true;  // false when the image was beyond the limit and nothing was kept
  int begins = 0;
  std::string error;  // the DecodeError text; empty on success
};

class PixelCollector : public RowSink {
 public:
  explicit PixelCollector(Decoded& out) : out_(out) {}
  void begin(int32_t width, int32_t, bool) override { width_ = size_t(width); }
  void row(const Rgba16* pixels) override {
    if (out_.collected) out_.pixels.insert(out_.pixels.end(), pixels, pixels + width_);
  }
  void end() override {}

 private:
  Decoded& out_;
  size_t width_ = 0;
};

// Keeps each row's samples and hands it on to the colour rule.
class CollectingSink : public png::SampleSink {
 public:
  CollectingSink(Decoded& out, uint64_t maxBytes)
      : out_(out), maxBytes_(maxBytes), pixels_(out), colourRule_(png::colourRule(pixels_)) {}
  int64_t bytesHeldFor(const png::Header& header) override {
    return colourRule_->bytesHeldFor(header);
  }
  void begin(const png::Header& header, const png::Colours& colours) override {
    ++out_.begins;
    out_.header = header;
    out_.colours = colours;
    bytes_ = png::rowBytes(header, header.width);
    const uint64_t pixelBytes = uint64_t(header.width) * header.height * sizeof(Rgba16);
    out_.collected = bytes_ * header.height <= maxBytes_ && pixelBytes <= maxBytes_;
    colourRule_->begin(header, colours);
  }
  void row(const uint8_t* samples) override {
    if (out_.collected) out_.samples.insert(out_.samples.end(), samples, samples + bytes_);
    colourRule_->row(samples);
  }

 private:
  Decoded& out_;
  uint64_t maxBytes_;
  uint64_t bytes_ = 0;
  PixelCollector pixels_;
  std::unique_ptr<png::SampleSink> colourRule_;
};

// Samples and pixels are kept only for images whose samples and pixels each fit maxBytes.
inline Decoded decodeSamples(const std::string& file,
                             uint64_t maxBytes = std::numeric_limits<uint64_t>::max()) {
  Decoded out;
  const int fd = memfd_create("png", 0);
  if (write(fd, file.data(), file.size()) != ssize_t(file.size())) out.error = "write failed";
  lseek(fd, 0, SEEK_SET);
  try {
    ByteStream in(fd, "memory");
    CollectingSink sink(out, maxBytes);
    png::decodeSamples(in, sink);
  } catch (const DecodeError& e) {
    out.error = e.what();
  }
  close(fd);
  return out;
}

}  // namespace png_test

namespace png_test {

// ---- Damage that the chunk CRCs do not show.

struct ChunkSpan {
  size_t at;  // offset of the length field
  uint32_t length;
  std::string type;
};

// The chunks of a file with a PNG signature, as far as they are whole; empty otherwise.
inline std::vector<ChunkSpan> chunksOf(const std::string& file) {
  std::vector<ChunkSpan> chunks;
  if (file.compare(0, kSignature.size(), kSignature) != 0) return chunks;
  for (size_t at = kSignature.size(); at + 12 <= file.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(file.data() + at);
    const uint32_t length =
        uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    if (length > file.size() - at - 12) break;
    chunks.push_back({at, length, file.substr(at + 4, 4)});
    at += 12 + size_t(length);
  }
  return chunks;
}

// Writes a correct CRC for the chunk at `span` after its data was changed.
inline void fixCrc(std::string& file, const ChunkSpan& span) {
  const auto crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(file.data() + span.at + 4),
                                  uInt(span.length + 4)));
  file.replace(span.at + 8 + span.length, 4, be32(crc));
}

// ---- What zlib says of the image data.

inline std::string imageData(const std::string& file) {
  std::string data;
  for (const ChunkSpan& c : chunksOf(file)) {
    if (c.type == "IDAT") data += file.substr(c.at + 8, c.length);
  }
  return data;
}

// Bits of a deflate stream, low bit first.
struct BitReader {
  const std::string& data;
  uint64_t at;  // bit offset
  bool ended = false;
  unsigned bits(unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i, ++at) {
      if (at / 8 >= data.size()) {
        ended = true;
        return 0;
      }
      v |= unsigned(uint8_t(data[at / 8]) >> (at % 8) & 1) << i;
    }
    return v;
  }
};

// What the code space of a prefix code with these lengths (0: unused) has left over, in
// units of 2^-15: negative when over-subscribed, positive when incomplete.
inline int64_t codeSpaceLeft(const std::vector<unsigned>& lengths) {
  int64_t left = int64_t(1) << 15;
  for (unsigned n : lengths) {
    if (n > 0) left -= int64_t(1) << (15 - n);
  }
  return left;
}

// One symbol of a canonical prefix code (a complete or incomplete one), or -1.
inline int decodeSymbol(BitReader& in, const std::vector<unsigned>& lengths) {
  int code = 0, first = 0;
  for (unsigned n = 1; n <= 15; ++n) {
    code |= int(in.bits(1));
    std::vector<int> symbols;
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == n) symbols.push_back(int(s));
    }
    const int count = int(symbols.size());
    if (code - first < count) return symbols[size_t(code - first)];
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

// Whether the dynamic block starting at bit `at` has a code that is incomplete where zlib
// refuses one (the code-length code always; the literal/length and distance codes unless
// they hold a single one-bit code) and none that is over-subscribed: what ISA-L takes and
// zlib does not.
inline bool incompleteDynamicCode(const std::string& data, uint64_t at) {
  BitReader in{data, at};
  in.bits(1);  // BFINAL
  if (in.bits(2) != 2) return false;
  const unsigned literals = in.bits(5) + 257, distances = in.bits(5) + 1, lengthCodes = in.bits(4) + 4;
  static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::vector<unsigned> codeLengths(19, 0);
  for (unsigned i = 0; i < lengthCodes; ++i) codeLengths[kOrder[i]] = in.bits(3);
  if (codeSpaceLeft(codeLengths) < 0) return false;  // zlib and ISA-L both refuse these
  const bool incompleteLengthCode = codeSpaceLeft(codeLengths) > 0;
  std::vector<unsigned> lengths;
  while (lengths.size() < literals + distances && !in.ended) {
    const int symbol = decodeSymbol(in, codeLengths);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths.push_back(unsigned(symbol));
      continue;
    }
    if (symbol == 16 && lengths.empty()) return false;
    const unsigned repeat = symbol == 16 ? 3 + in.bits(2) : symbol == 17 ? 3 + in.bits(3) : 11 + in.bits(7);
    const unsigned value = symbol == 16 ? lengths.back() : 0;
    lengths.insert(lengths.end(), repeat, value);
  }
  if (in.ended || lengths.size() != literals + distances) return false;
  const std::vector<unsigned> lit(lengths.begin(), lengths.begin() + literals);
  const std::vector<unsigned> dist(lengths.begin() + literals, lengths.end());
  auto zlibRefuses = [](const std::vector<unsigned>& code) {
    return codeSpaceLeft(code) > 0 && *std::max_element(code.begin(), code.end()) != 1;
  };
  if (codeSpaceLeft(lit) < 0 || codeSpaceLeft(dist) < 0) return false;
  return incompleteLengthCode || zlibRefuses(lit) || zlibRefuses(dist);
}

enum class ZlibVerdict {
  kWhole,           // one complete stream with a matching Adler-32
  kIncompleteCode,  // refused only at a dynamic block whose code is incomplete
  kBeyondWindow,    // refers back beyond a window under 32 KiB that its header declares,
                    // and is whole with a window of 32 KiB
  kDamaged,
};

// The IDAT chunks' data judged by zlib's own inflate, with the window its header declares
// (windowBits 0) or the largest one (15), block by block, so that a refused block can be
// told apart.
inline ZlibVerdict zlibVerdict(const std::string& file, int windowBits = 0) {
  std::string data = imageData(file);
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return ZlibVerdict::kDamaged;
  z.next_in = reinterpret_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  uint8_t out[1 << 14];
  uint64_t blockStart = 0;  // bit offset of the block being inflated
  int ret;
  do {
    z.next_out = out;
    z.avail_out = sizeof out;
    ret = inflate(&z, Z_BLOCK);
    if (ret == Z_OK && (z.data_type & 128)) blockStart = uint64_t(z.total_in) * 8 - (z.data_type & 7);
  } while (ret == Z_OK);
  const std::string message = z.msg ? z.msg : "";
  inflateEnd(&z);
  if (ret == Z_STREAM_END) return ZlibVerdict::kWhole;
  const bool codeSet = message == "invalid code lengths set" ||
                       message == "invalid literal/lengths set" || message == "invalid distances set";
  if (ret == Z_DATA_ERROR && codeSet && incompleteDynamicCode(data, blockStart)) {
    return ZlibVerdict::kIncompleteCode;
  }
  if (ret == Z_DATA_ERROR && message == "invalid distance too far back" && windowBits == 0 &&
      zlibVerdict(file, 15) == ZlibVerdict::kWhole) {
    return ZlibVerdict::kBeyondWindow;
  }
  return ZlibVerdict::kDamaged;
}

// Whether the IDAT chunks' data is one complete zlib stream with a matching Adler-32, by
// zlib's own inflate.
inline bool zlibStreamIsWhole(const std::string& file) {
  return zlibVerdict(file) == ZlibVerdict::kWhole;
}

// Whether a chunk type has the reserved bit set (its third letter lower case). The PNG
// standard asks a decoder to read such a chunk past like any other it does not know, as
// this one does; libpng 1.6.39 (Debian 12) takes it too, newer libpng refuses the file
// ("bad header (invalid type)").
inline bool reservedBitSet(std::string_view type) {
  return type.size() == 4 && type[2] >= 'a' && type[2] <= 'z';
}

// The file without its chunks that have the reserved bit set, everything else (the bytes
// after the last whole chunk included) as it was: what libpng of any version is shown in
// place of a file the decoder read those chunks past in.
inline std::string withoutReservedBitChunks(const std::string& file) {
  const std::vector<ChunkSpan> chunks = chunksOf(file);
  std::string out = file.substr(0, kSignature.size());
  size_t end = kSignature.size();
  for (const ChunkSpan& c : chunks) {
    end = c.at + 12 + c.length;
    if (!reservedBitSet(c.type)) out += file.substr(c.at, 12 + c.length);
  }
  return out + file.substr(std::min(end, file.size()));
}

// The file with its zlib header declaring the largest window, 32 KiB (check bits and CRCs
// made right; the header may be split across IDAT chunks): what a stream means whose
// distances reach beyond the window it declares but not beyond 32 KiB.
inline std::string withLargestWindow(std::string file) {
  std::vector<std::pair<size_t, ChunkSpan>> header;  // offset of each header byte, its chunk
  for (const ChunkSpan& c : chunksOf(file)) {
    for (uint32_t i = 0; c.type == "IDAT" && i < c.length && header.size() < 2; ++i) {
      header.push_back({c.at + 8 + i, c});
    }
  }
  if (header.size() < 2) return file;
  const unsigned cmf = 0x78, flags = uint8_t(file[header[1].first]) & 0xe0;
  file[header[0].first] = char(cmf);
  file[header[1].first] = char(flags + (31 - (cmf * 256 + flags) % 31) % 31);
  fixCrc(file, header[0].second);
  fixCrc(file, header[1].second);
  return file;
}

inline bool knownFailure(const std::string& text) {
  for (const char* prefix : {"png: invalid format: ", "png: unsupported feature: ", "zlib: ",
                             "unexpected EOF"}) {
    if (text.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// What is wrong with the decoder's outcome on a file that may be damaged, or "". A failure
// must have one of the decoder's texts. A success needs a whole zlib stream with a good
// checksum (by zlib, with the window its header declares), the samples libpng decodes and,
// after the colour rule, libpng's pixels expanded to RGBA with tRNS as alpha; or a stream
// that zlib refuses only for an incomplete code (code-length, literal/length or distance)
// in a dynamic block, which ISA-L decodes (and libpng refuses); or one whose
// back-references reach beyond a window under 32 KiB that its header declares, where ISA-L
// does not check them (fixed-Huffman blocks, dynamic ones near the stream's end), and that
// is whole with a window of 32 KiB: it must then decode to what libpng gives with the
// header declaring 32 KiB. Those are the two leniencies of the image data; the Adler-32
// still covers every byte. libpng is shown the file without its reserved-bit chunks, which
// the decoder reads past and libpng releases differ on; a palette tRNS longer than PLTE is
// not compared after the samples (libpng drops it). Images with more samples or pixels than
// maxBytes are decoded but not compared.
inline std::string outcomeProblem(const std::string& file, bool* decoded = nullptr,
                                  uint64_t maxBytes = std::numeric_limits<uint64_t>::max()) {
  const Decoded got = decodeSamples(file, maxBytes);
  if (decoded) *decoded = got.error.empty();
  if (!got.error.empty()) return knownFailure(got.error) ? "" : "failure text: " + got.error;
  if (got.begins != 1) return "begin() called " + std::to_string(got.begins) + " times";
  const ZlibVerdict zlib = zlibVerdict(file);
  if (zlib == ZlibVerdict::kIncompleteCode) return "";
  if (zlib == ZlibVerdict::kDamaged) return "decoded, but zlib finds the image data damaged";
  if (!got.collected) return "";
  std::string shown = withoutReservedBitChunks(file);
  if (zlib == ZlibVerdict::kBeyondWindow) shown = withLargestWindow(shown);
  const Reference ref = libpngDecode(shown);
  if (!ref.error.empty()) return "decoded, but libpng fails: " + ref.error;
  if (withoutPadding(got.samples, got.header) != withoutPadding(ref.samples, ref.header)) {
    return "decoded samples other than libpng's";
  }
  // libpng drops a palette tRNS longer than PLTE as invalid; the colour rule keeps the
  // alpha it gives PLTE's entries.
  if (got.header.colourType == png::kIndexed) {
    for (const ChunkSpan& c : chunksOf(file)) {
      if (c.type == "tRNS" && c.length > got.colours.paletteSize) return "";
    }
  }
  const ReferencePixels pixels = libpngPixels(shown);
  if (!pixels.error.empty()) return "decoded, but libpng fails to expand it: " + pixels.error;
  if (got.pixels != pixels.pixels) return "pixels after the colour rule other than libpng's";
  return "";
}

}  // namespace png_test
