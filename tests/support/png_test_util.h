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
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "byte_stream.h"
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

inline std::string compress(const std::string& raw, int level) {
  uLongf size = compressBound(uLong(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), level);
  out.resize(size);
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
  const uint8_t* first = img.samples.data();
  if (rng() % 3 == 0) {
    if (h.colourType == png::kGrey) {
      img.trns = h.depth == 16 ? std::string(first, first + 2) : be16(sampleAt(first, 0, h.depth));
    } else if (h.colourType == png::kRgb) {
      img.trns = h.depth == 16 ? std::string(first, first + 6)
                               : be16(first[0]) + be16(first[1]) + be16(first[2]);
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

inline void recordError(png_structp p, png_const_charp message) {
  static_cast<Reference*>(png_get_error_ptr(p))->error = message;
  png_longjmp(p, 1);
}

inline void ignoreWarning(png_structp, png_const_charp) {}

// Decodes with libpng, no transformations: the rows as the file holds them (Adam7 passes
// put together by libpng). Nothing with a destructor lives between setjmp and longjmp.
inline void decodeWithLibpng(const std::string& file, Reference& ref, png_bytepp rows,
                             png_structp p, png_infop info) {
  MemoryInput in{&file};
  if (setjmp(png_jmpbuf(p))) return;
  png_set_read_fn(p, &in, readMemory);
  // Kept, so that unknown critical chunks are not refused; no limits below the format's.
  png_set_keep_unknown_chunks(p, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_user_limits(p, 0x7fffffff, 0x7fffffff);
  png_set_benign_errors(p, 1);
  png_read_info(p, info);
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
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ref, recordError, ignoreWarning);
  png_infop info = png_create_info_struct(p);
  decodeWithLibpng(file, ref, nullptr, p, info);
  png_destroy_read_struct(&p, &info, nullptr);
  if (!ref.error.empty()) return ref;
  const uint64_t stride = png::rowBytes(ref.header, ref.header.width);
  ref.samples.assign(stride * ref.header.height, 0);
  std::vector<png_bytep> rows(ref.header.height);
  for (uint32_t y = 0; y < ref.header.height; ++y) rows[y] = ref.samples.data() + y * stride;
  p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ref, recordError, ignoreWarning);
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

// ---- The decoder under test, on bytes in memory.

struct Decoded {
  png::Header header;
  png::Colours colours;
  std::vector<uint8_t> samples;
  int begins = 0;
  std::string error;  // the DecodeError text; empty on success
};

class CollectingSink : public png::SampleSink {
 public:
  explicit CollectingSink(Decoded& out) : out_(out) {}
  void begin(const png::Header& header, const png::Colours& colours) override {
    ++out_.begins;
    out_.header = header;
    out_.colours = colours;
    bytes_ = png::rowBytes(header, header.width);
  }
  void row(const uint8_t* samples) override {
    out_.samples.insert(out_.samples.end(), samples, samples + bytes_);
  }

 private:
  Decoded& out_;
  uint64_t bytes_ = 0;
};

inline Decoded decodeSamples(const std::string& file) {
  Decoded out;
  const int fd = memfd_create("png", 0);
  if (write(fd, file.data(), file.size()) != ssize_t(file.size())) out.error = "write failed";
  lseek(fd, 0, SEEK_SET);
  try {
    ByteStream in(fd, "memory");
    CollectingSink sink(out);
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

// Whether the IDAT chunks' data is one complete zlib stream with a matching Adler-32, by
// zlib's own inflate.
inline bool zlibStreamIsWhole(const std::string& file) {
  std::string data;
  for (const ChunkSpan& c : chunksOf(file)) {
    if (c.type == "IDAT") data += file.substr(c.at + 8, c.length);
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  uint8_t out[1 << 14];
  int ret;
  do {
    z.next_out = out;
    z.avail_out = sizeof out;
    ret = inflate(&z, Z_NO_FLUSH);
  } while (ret == Z_OK);
  inflateEnd(&z);
  return ret == Z_STREAM_END;
}

inline bool knownFailure(const std::string& text) {
  for (const char* prefix : {"png: invalid format: ", "png: unsupported feature: ", "zlib: ",
                             "unexpected EOF"}) {
    if (text.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// What is wrong with the decoder's outcome on a file that may be damaged, or "". A failure
// must have one of the decoder's texts; a success needs a whole zlib stream with a good
// checksum (by zlib) and the samples libpng decodes.
inline std::string outcomeProblem(const std::string& file, bool* decoded = nullptr) {
  const Decoded got = decodeSamples(file);
  if (decoded) *decoded = got.error.empty();
  if (!got.error.empty()) return knownFailure(got.error) ? "" : "failure text: " + got.error;
  if (got.begins != 1) return "begin() called " + std::to_string(got.begins) + " times";
  if (!zlibStreamIsWhole(file)) return "decoded, but zlib finds the image data damaged";
  const Reference ref = libpngDecode(file);
  if (!ref.error.empty()) return "decoded, but libpng fails: " + ref.error;
  if (withoutPadding(got.samples, got.header) != withoutPadding(ref.samples, ref.header)) {
    return "decoded samples other than libpng's";
  }
  return "";
}

}  // namespace png_test
