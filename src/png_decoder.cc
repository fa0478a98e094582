// PNG decoding with libspng. The library reads the file's own samples (SPNG_FMT_PNG) and
// each row is turned into Rgba16 here by the colour rule. Around the library sit a chunk
// filter on its input stream, a read through to IEND before success, and memory limits
// checked before anything large is allocated.
#include <spng.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "colour.h"
#include "decode.h"
#include "memory.h"

namespace {

// ---------------------------------------------------------------------------------------
// The input stream libspng sees.
//
// Only IHDR, PLTE, tRNS, IDAT and IEND reach libspng. Every other chunk is read past here
// once its CRC checks out: libspng refuses an unknown critical chunk outright, and gamma,
// colour profiles, text and the like change nothing in the result, so letting the library
// parse (and refuse, or store) them would only add ways to fail and to use memory.
//
// tRNS is checked here too, because libspng drops a tRNS it finds wrong without a word and
// decodes the image opaque: one in the wrong place or of the wrong length fails instead,
// and a palette tRNS longer than PLTE is cut to PLTE's entries, which keep their alpha.

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void putBigEndian32(uint32_t v, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}

bool isChunkName(const uint8_t* type) {
  return std::all_of(type, type + 4,
                     [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool isType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

bool isInterpreted(const uint8_t* type) {
  for (const char* name : {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}) {
    if (isType(type, name)) return true;
  }
  return false;
}

[[noreturn]] void invalid(const std::string& what) {
  throw DecodeError("png: invalid format: " + what);
}

class ChunkFilter {
 public:
  explicit ChunkFilter(ByteStream& in) : in_(in) {}

  // Copies exactly n bytes of the filtered stream to dst; false when the file ends first.
  // Throws DecodeError for damage found here.
  bool read(uint8_t* dst, size_t n) {
    while (n > 0) {
      if (queueAt_ < queue_.size()) {
        size_t take = std::min(n, queue_.size() - queueAt_);
        std::memcpy(dst, queue_.data() + queueAt_, take);
        queueAt_ += take;
        dst += take;
        n -= take;
      } else if (passLeft_ > 0) {
        size_t want = size_t(std::min<uint64_t>(n, passLeft_));
        size_t got = in_.read(dst, want);
        passLeft_ -= got;
        dst += got;
        n -= got;
        if (got < want) return endedEarly();
      } else if (afterIend_) {
        return false;  // libspng reads nothing past IEND; it never gets here
      } else if (!nextChunk()) {
        return endedEarly();
      }
    }
    return true;
  }

  // The file ended before a chunk it had begun, or before IEND.
  bool cutOff() const { return cutOff_; }
  // Every byte up to the end of IEND's CRC went through.
  bool complete() const { return afterIend_ && passLeft_ == 0 && queueAt_ == queue_.size(); }

 private:
  bool endedEarly() {
    cutOff_ = true;
    return false;
  }

  // At a chunk boundary: skips chunks libspng is not to see and queues the start (or the
  // whole) of the next one it is. False at the end of the file.
  bool nextChunk() {
    for (;;) {
      uint8_t head[8];
      if (in_.read(head, sizeof head) < sizeof head) return false;
      const uint32_t length = bigEndian32(head);
      const uint8_t* type = head + 4;
      // The first chunk always goes through: libspng insists that it is IHDR. So does a
      // chunk with a malformed name, for libspng to refuse.
      if (first_ || isInterpreted(type) || !isChunkName(type)) {
        first_ = false;
        queue_.assign(reinterpret_cast<const char*>(head), sizeof head);
        queueAt_ = 0;
        passLeft_ = uint64_t(length) + 4;  // data and CRC
        afterIend_ = isType(type, "IEND");
        if (isType(type, "IHDR") && length == 13) return takeIhdr();
        if (isType(type, "tRNS")) return takeTrns(length);
        if (isType(type, "PLTE")) plteEntries_ = length / 3;
        if (isType(type, "IDAT")) seenIdat_ = true;
        return true;
      }
      if (!skipChunk(type, length)) return false;
    }
  }

  // Reads n more bytes of the current chunk onto the queue.
  bool queueMore(size_t n) {
    const size_t at = queue_.size();
    queue_.resize(at + n);
    if (in_.read(reinterpret_cast<uint8_t*>(queue_.data() + at), n) < n) return false;
    passLeft_ -= n;
    return true;
  }

  bool takeIhdr() {
    if (!queueMore(13 + 4)) return false;
    colourType_ = uint8_t(queue_[8 + 9]);  // after the header, width, height and bit depth
    return true;
  }

  bool takeTrns(uint32_t length) {
    if (seenIdat_) invalid("tRNS chunk after the image data");
    if (seenTrns_) invalid("duplicate tRNS chunk");
    seenTrns_ = true;
    if (colourType_ == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
        colourType_ == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) {
      invalid("tRNS chunk in an image with alpha");
    }
    const bool indexed = colourType_ == SPNG_COLOR_TYPE_INDEXED;
    if (indexed && !plteEntries_) invalid("tRNS chunk before PLTE");
    const uint32_t expected = colourType_ == SPNG_COLOR_TYPE_GRAYSCALE   ? 2
                              : colourType_ == SPNG_COLOR_TYPE_TRUECOLOR ? 6
                                                                         : 0;
    if ((expected && length != expected) || (!expected && length > 256)) {
      invalid("bad tRNS length " + std::to_string(length));
    }
    if (!queueMore(length + 4)) return false;
    const uint8_t* chunk = reinterpret_cast<const uint8_t*>(queue_.data());
    if (crc32(0, chunk + 4, 4 + length) != bigEndian32(chunk + 8 + length)) {
      invalid("invalid tRNS chunk checksum");
    }
    if (indexed && length > plteEntries_) {
      // Alpha values for entries PLTE does not have would change nothing: those read as
      // opaque black whatever their alpha.
      std::string cut;
      putBigEndian32(plteEntries_, cut);
      cut.append(queue_, 4, 4 + plteEntries_);
      const uLong crc =
          crc32(0, reinterpret_cast<const uint8_t*>(cut.data()) + 4, 4 + plteEntries_);
      putBigEndian32(uint32_t(crc), cut);
      queue_ = std::move(cut);
    }
    return true;
  }

  bool skipChunk(const uint8_t* type, uint32_t length) {
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (length > 0x7fffffff) invalid("invalid " + name + " chunk length");
    uLong crc = crc32(0, type, 4);
    uint8_t block[4096];
    for (uint32_t left = length; left > 0;) {
      size_t want = std::min<size_t>(left, sizeof block);
      if (in_.read(block, want) < want) return false;
      crc = crc32(crc, block, uInt(want));
      left -= uint32_t(want);
    }
    uint8_t stored[4];
    if (in_.read(stored, sizeof stored) < sizeof stored) return false;
    if (bigEndian32(stored) != crc) invalid("invalid " + name + " chunk checksum");
    return true;
  }

  ByteStream& in_;
  std::string queue_;  // bytes to hand out before copying on: a chunk's start, or all of it
  size_t queueAt_ = 0;
  uint64_t passLeft_ = 8;  // bytes to copy through: the signature comes first
  bool first_ = true;
  bool afterIend_ = false;
  bool cutOff_ = false;
  uint8_t colourType_ = 0;
  uint32_t plteEntries_ = 0;
  bool seenTrns_ = false;
  bool seenIdat_ = false;
};

// libspng calls this from C: nothing may unwind through it, so a failure is kept and
// rethrown once libspng has returned.
struct StreamState {
  ChunkFilter filter;
  std::exception_ptr failure;
};

int readStream(spng_ctx*, void* user, void* dst, size_t length) {
  auto* state = static_cast<StreamState*>(user);
  try {
    return state->filter.read(static_cast<uint8_t*>(dst), length) ? 0 : SPNG_IO_EOF;
  } catch (...) {
    state->failure = std::current_exception();
    return SPNG_IO_ERROR;
  }
}

// ---------------------------------------------------------------------------------------
// Failure texts.

std::string describe(int error) {
  const std::string reason = spng_strerror(error);
  switch (error) {
    case SPNG_EZLIB:
    case SPNG_EZLIB_INIT:
    case SPNG_EIDAT_STREAM:  // what inflate refused, a bad Adler-32 included
      return "zlib: invalid compressed image data";
    case SPNG_EOVERFLOW:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EBUFSIZ: return "png: unsupported feature: image too large (" + reason + ")";
    case SPNG_EMEM:
    case SPNG_ECHUNK_LIMITS: return "png: unsupported feature: " + reason;
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD: return "png: unsupported feature: " + reason;
    default: return "png: invalid format: " + reason;
  }
}

// ---------------------------------------------------------------------------------------
// Memory: what the decoder holds at once must fit in the machine.


int channelCount(uint8_t colourType) {
  switch (colourType) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
  }
}

// Bytes of one row in the file's own layout (ihdr values already checked by libspng).
uint64_t nativeRowBytes(const spng_ihdr& h) {
  return (uint64_t(h.width) * channelCount(h.color_type) * h.bit_depth + 7) / 8;
}

// libspng keeps up to three scanlines; this decoder keeps one row of Rgba16 and either one
// native row or, when interlaced, the whole native image.
void checkMemory(const spng_ihdr& h) {
  const uint64_t row = nativeRowBytes(h);
  uint64_t rows = h.interlace_method ? uint64_t(h.height) : 1, image, total;
  bool overflow = __builtin_mul_overflow(row, rows, &image) ||
                  __builtin_add_overflow(image, 3 * (row + 1), &total) ||
                  __builtin_add_overflow(total, uint64_t(h.width) * sizeof(Rgba16), &total);
  if (overflow || total > uint64_t(memoryBudget())) {
    throw DecodeError(
        "png: unsupported feature: image too large: " + std::to_string(h.width) + "x" +
        std::to_string(h.height) + (h.interlace_method ? " interlaced" : "") + " needs " +
        (overflow ? std::string("more than 2^64") : std::to_string(total)) + " bytes of memory");
  }
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

// Zeroed, because libspng ORs sub-byte samples of interlaced passes into the row. calloc
// gets large blocks as fresh pages, so a big buffer costs memory only as rows fill it.
template <typename T>
Buffer<T> allocate(uint64_t count) {
  Buffer<T> buffer(static_cast<T*>(std::calloc(size_t(count), sizeof(T))));
  if (!buffer) throw DecodeError("png: unsupported feature: image too large: out of memory");
  return buffer;
}

// ---------------------------------------------------------------------------------------
// Rows in the file's layout to Rgba16, one tight loop per layout.

uint16_t load16(const uint8_t* p) {  // SPNG_FMT_PNG gives 16-bit samples in host order
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

#if defined(__x86_64__)
// 8-bit truecolour without tRNS, the common photo: each sample b becomes b x 257, that is
// the byte twice, and alpha 65535. One byte shuffle makes two pixels. Returns the number of
// pixels done; the 16-byte loads take 4 bytes beyond four pixels, so they stop while those
// are still in the row.
__attribute__((target("ssse3"))) uint32_t rgb8Ssse3(const uint8_t* in, uint32_t width,
                                                    Rgba16* out) {
  const __m128i first = _mm_setr_epi8(0, 0, 1, 1, 2, 2, -1, -1, 3, 3, 4, 4, 5, 5, -1, -1);
  const __m128i second = _mm_setr_epi8(6, 6, 7, 7, 8, 8, -1, -1, 9, 9, 10, 10, 11, 11, -1, -1);
  const __m128i alpha = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
  uint32_t x = 0;
  for (; x + 6 <= width; x += 4, in += 12) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i* o = reinterpret_cast<__m128i*>(out + x);
    _mm_storeu_si128(o, _mm_or_si128(_mm_shuffle_epi8(v, first), alpha));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_shuffle_epi8(v, second), alpha));
  }
  return x;
}

// Asked on first use, not in a static initialiser: the processor's features may not be
// known yet while static objects are constructed.
bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

class RowConverter {
 public:
  RowConverter(const spng_ihdr& h, const spng_plte* plte, const spng_trns* trns)
      : width_(h.width), depth_(h.bit_depth), colourType_(h.color_type), trns_(trns != nullptr) {
    if (trns) trnsValue_ = *trns;
    if (colourType_ == SPNG_COLOR_TYPE_INDEXED) {
      buildPaletteTable(*plte, trns);
    } else if (colourType_ == SPNG_COLOR_TYPE_GRAYSCALE && depth_ <= 8) {
      buildGreyTable();
    }
  }

  // The kind whose scaled alpha cell is exactly 1: grey of up to 8 bits without tRNS.
  bool alphaIsOne() const {
    return colourType_ == SPNG_COLOR_TYPE_GRAYSCALE && depth_ <= 8 && !trns_;
  }

  void convert(const uint8_t* in, Rgba16* out) const {
    switch (colourType_) {
      case SPNG_COLOR_TYPE_GRAYSCALE:
        if (depth_ == 16) return grey16(in, out);
        return lookUp(in, out);
      case SPNG_COLOR_TYPE_INDEXED: return lookUp(in, out);
      case SPNG_COLOR_TYPE_TRUECOLOR: return depth_ == 16 ? rgb16(in, out) : rgb8(in, out);
      case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        return depth_ == 16 ? greyAlpha16(in, out) : greyAlpha8(in, out);
      default: return depth_ == 16 ? rgba16(in, out) : rgba8(in, out);
    }
  }

 private:
  // Grey samples of 1, 2, 4 or 8 bits, widened by bit replication.
  void buildGreyTable() {
    const uint32_t maxSample = (1u << depth_) - 1;
    for (uint32_t v = 0; v <= maxSample; ++v) {
      const uint32_t y = v * (255 / maxSample);
      if (!trns_) {
        table_[v] = colour::fromGrey8(y);
      } else {
        table_[v] = colour::fromStraight8(y, y, y, v == trnsValue_.gray ? 0 : 255);
      }
    }
  }

  void buildPaletteTable(const spng_plte& plte, const spng_trns* trns) {
    for (uint32_t i = 0; i < 256; ++i) {
      if (i >= plte.n_entries) {
        table_[i] = colour::fromPremultiplied8(0, 0, 0, 255);  // beyond PLTE: opaque black
        continue;
      }
      const spng_plte_entry& e = plte.entries[i];
      const uint32_t alpha = trns && i < trns->n_type3_entries ? trns->type3_alpha[i] : 255;
      table_[i] = colour::fromPaletteEntry(e.red, e.green, e.blue, alpha);
    }
  }

  void lookUp(const uint8_t* in, Rgba16* out) const {
    switch (depth_) {
      case 1: return lookUpPacked<1>(in, out);
      case 2: return lookUpPacked<2>(in, out);
      case 4: return lookUpPacked<4>(in, out);
      default:
        for (uint32_t x = 0; x < width_; ++x) out[x] = table_[in[x]];
    }
  }

  template <unsigned Depth>
  void lookUpPacked(const uint8_t* in, Rgba16* out) const {
    constexpr unsigned perByte = 8 / Depth, mask = (1u << Depth) - 1;
    uint32_t x = 0;
    for (; x + perByte <= width_; x += perByte, ++in) {
      for (unsigned i = 0; i < perByte; ++i)
        out[x + i] = table_[(*in >> (8 - Depth * (i + 1))) & mask];
    }
    for (unsigned i = 0; x < width_; ++x, ++i)
      out[x] = table_[(*in >> (8 - Depth * (i + 1))) & mask];
  }

  void grey16(const uint8_t* in, Rgba16* out) const {
    if (!trns_) {
      for (uint32_t x = 0; x < width_; ++x) out[x] = colour::fromGrey16(load16(in + 2 * x));
      return;
    }
    for (uint32_t x = 0; x < width_; ++x) {
      const uint32_t y = load16(in + 2 * x);
      out[x] = colour::fromStraight16(y, y, y, y == trnsValue_.gray ? 0 : 65535);
    }
  }

  void rgb8(const uint8_t* in, Rgba16* out) const {
    if (!trns_) {
      uint32_t x = 0;
#if defined(__x86_64__)
      if (hasSsse3()) x = rgb8Ssse3(in, width_, out);
      in += 3 * x;
#endif
      for (; x < width_; ++x, in += 3) {
        out[x] = colour::fromPremultiplied8(in[0], in[1], in[2], 255);
      }
      return;
    }
    for (uint32_t x = 0; x < width_; ++x, in += 3) {
      const bool clear =
          in[0] == trnsValue_.red && in[1] == trnsValue_.green && in[2] == trnsValue_.blue;
      out[x] = colour::fromStraight8(in[0], in[1], in[2], clear ? 0 : 255);
    }
  }

  void rgb16(const uint8_t* in, Rgba16* out) const {
    if (!trns_) {
      for (uint32_t x = 0; x < width_; ++x, in += 6) {
        out[x] = colour::fromPremultiplied16(load16(in), load16(in + 2), load16(in + 4), 65535);
      }
      return;
    }
    for (uint32_t x = 0; x < width_; ++x, in += 6) {
      const uint32_t r = load16(in), g = load16(in + 2), b = load16(in + 4);
      const bool clear = r == trnsValue_.red && g == trnsValue_.green && b == trnsValue_.blue;
      out[x] = colour::fromStraight16(r, g, b, clear ? 0 : 65535);
    }
  }

  void greyAlpha8(const uint8_t* in, Rgba16* out) const {
    for (uint32_t x = 0; x < width_; ++x, in += 2) {
      out[x] = colour::fromStraight8(in[0], in[0], in[0], in[1]);
    }
  }

  void greyAlpha16(const uint8_t* in, Rgba16* out) const {
    for (uint32_t x = 0; x < width_; ++x, in += 4) {
      const uint32_t y = load16(in);
      out[x] = colour::fromStraight16(y, y, y, load16(in + 2));
    }
  }

  void rgba8(const uint8_t* in, Rgba16* out) const {
    for (uint32_t x = 0; x < width_; ++x, in += 4) {
      out[x] = colour::fromStraight8(in[0], in[1], in[2], in[3]);
    }
  }

  void rgba16(const uint8_t* in, Rgba16* out) const {
    for (uint32_t x = 0; x < width_; ++x, in += 8) {
      out[x] = colour::fromStraight16(load16(in), load16(in + 2), load16(in + 4), load16(in + 6));
    }
  }

  uint32_t width_;
  uint8_t depth_, colourType_;
  bool trns_;
  spng_trns trnsValue_{};
  std::array<Rgba16, 256> table_{};  // by sample value (grey) or index (palette)
};

// ---------------------------------------------------------------------------------------

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// The only chunks libspng stores are IHDR, PLTE and tRNS (the filter drops the rest), so
// tight limits cost nothing and bound what a hostile file can make it hold.
constexpr size_t kChunkSizeLimit = 1 << 16;
constexpr size_t kChunkCacheLimit = 1 << 20;

class PngDecoder {
 public:
  explicit PngDecoder(ByteStream& in) : stream_{ChunkFilter(in), nullptr}, ctx_(spng_ctx_new(0)) {
    if (!ctx_) throw DecodeError("png: unsupported feature: out of memory");
    check(spng_set_png_stream(ctx_.get(), readStream, &stream_));
    check(spng_set_crc_action(ctx_.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR));
    check(spng_set_chunk_limits(ctx_.get(), kChunkSizeLimit, kChunkCacheLimit));
  }

  void decode(RowSink& sink) {
    spng_ihdr ihdr;
    check(spng_get_ihdr(ctx_.get(), &ihdr));
    checkMemory(ihdr);
    check(spng_decode_image(ctx_.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE));

    spng_plte plte{};
    spng_trns trns{};
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) check(spng_get_plte(ctx_.get(), &plte));
    const bool hasTrns = present(spng_get_trns(ctx_.get(), &trns));
    const RowConverter converter(ihdr, &plte, hasTrns ? &trns : nullptr);

    sink.begin(int32_t(ihdr.width), int32_t(ihdr.height), converter.alphaIsOne());
    auto pixels = allocate<Rgba16>(ihdr.width);
    const size_t rowBytes = size_t(nativeRowBytes(ihdr));
    if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
      auto row = allocate<uint8_t>(rowBytes);
      for (uint32_t y = 0; y < ihdr.height; ++y) {
        decodeRow(row.get(), rowBytes);
        Rgba16* out = sink.nextRowBuffer();
        if (!out) out = pixels.get();
        converter.convert(row.get(), out);
        sink.row(out);
      }
    } else {
      // Adam7 passes revisit every row, so the whole image is decoded before any row leaves.
      auto image = allocate<uint8_t>(uint64_t(rowBytes) * ihdr.height);
      for (;;) {
        spng_row_info info;
        check(spng_get_row_info(ctx_.get(), &info));
        if (decodeRow(image.get() + size_t(info.row_num) * rowBytes, rowBytes)) break;
      }
      for (uint32_t y = 0; y < ihdr.height; ++y) {
        Rgba16* out = sink.nextRowBuffer();
        if (!out) out = pixels.get();
        converter.convert(image.get() + size_t(y) * rowBytes, out);
        sink.row(out);
      }
    }
    // The image data's last CRC, whatever follows it and IEND are only read now; and
    // libspng takes a file that ends inside IEND's CRC as complete, so that is checked here.
    check(spng_decode_chunks(ctx_.get()));
    if (stream_.filter.cutOff() || !stream_.filter.complete()) throw DecodeError("unexpected EOF");
    sink.end();
  }

 private:
  // True once the last row is in.
  bool decodeRow(uint8_t* row, size_t rowBytes) {
    int ret = spng_decode_row(ctx_.get(), row, rowBytes);
    if (ret == SPNG_EOI) return true;
    check(ret);
    return false;
  }

  bool present(int ret) {
    if (ret == SPNG_ECHUNKAVAIL) return false;
    check(ret);
    return true;
  }

  void check(int ret) {
    if (ret == 0) return;
    if (stream_.failure) std::rethrow_exception(stream_.failure);
    if (stream_.filter.cutOff()) throw DecodeError("unexpected EOF");
    throw DecodeError(describe(ret));
  }

  StreamState stream_;
  std::unique_ptr<spng_ctx, ContextDeleter> ctx_;
};

}  // namespace

void decodePng(ByteStream& in, RowSink& sink) { PngDecoder(in).decode(sink); }
