// The JPEG decoder. libjpeg-turbo does the entropy decoding and the inverse DCT; its
// raw-data output hands over every component plane at its stored resolution, and the
// code here alone decides how samples become pixels: which colour model a file has, which
// chroma sample covers a pixel (never interpolated) and the colour arithmetic.
//
// libjpeg reports failures by calling back into error_exit and expects it not to return.
// It leaves by longjmp, so every entry into the library goes through guarded(), whose
// frame (like the callbacks') holds only trivially destructible values; the failure is
// recorded in the Session and thrown as DecodeError once control is back in plain C++.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "huge_pages.h"
#include "jpeg_decoder.h"
#include "jpeg_kernels.h"
#include "memory.h"

namespace {

constexpr size_t kInputChunk = 1 << 16;

enum class Stop { libraryError, warning, readError, endOfFile };

struct Session {
  explicit Session(ByteStream& stream) : in(stream) {}
  ~Session() { jpeg_destroy_decompress(&cinfo); }  // safe on a zeroed or failed struct
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_source_mgr source{};
  std::jmp_buf jump{};
  ByteStream& in;

  // Why the last guarded call failed.
  Stop stop = Stop::libraryError;
  int code = 0;        // libjpeg message code
  int firstParam = 0;  // its first integer parameter
  char message[JMSG_LENGTH_MAX] = {};
  std::exception_ptr readFailure;

  // Arguments and results of guarded calls that need them.
  JSAMPIMAGE planes = nullptr;
  JDIMENSION lines = 0;
  bool multipleScans = false;
  bool headerRead = false;  // jpeg_read_header has returned

  // The memory manager's own methods, wrapped to advise huge pages for the coefficient
  // arrays of a file with several scans (see realizeArrays).
  jvirt_barray_ptr (*requestBlockArray)(j_common_ptr, int, boolean, JDIMENSION, JDIMENSION,
                                        JDIMENSION) = nullptr;
  void (*realize)(j_common_ptr) = nullptr;
  uint64_t blockArrayBytes = 0;

  JOCTET buffer[kInputChunk];
};

Session& sessionOf(j_common_ptr cinfo) { return *static_cast<Session*>(cinfo->client_data); }
Session& sessionOf(j_decompress_ptr cinfo) { return *static_cast<Session*>(cinfo->client_data); }

[[noreturn]] void stopDecoding(Session& s, Stop why) {
  s.stop = why;
  std::longjmp(s.jump, 1);
}

[[noreturn]] void stopWithMessage(j_common_ptr cinfo, Stop why) {
  Session& s = sessionOf(cinfo);
  s.code = cinfo->err->msg_code;
  s.firstParam = cinfo->err->msg_parm.i[0];
  cinfo->err->format_message(cinfo, s.message);
  stopDecoding(s, why);
}

void onError(j_common_ptr cinfo) { stopWithMessage(cinfo, Stop::libraryError); }

// libjpeg only warns about damage it papers over (zero-filled blocks after a bad Huffman
// code or a hit marker, resynchronisation at a wrong restart marker, an inconsistent
// progression); such a picture is not the file's, so those warnings fail the decode. The
// ones below leave every coefficient as the file gives it.
//
// Stray bytes before a marker are harmless among the header segments. After entropy-coded
// data they mean the scan did not decode as it was coded; libjpeg-turbo's fast Huffman
// path reads an invalid code as zero without a warning, so leftover bytes at the next
// marker are often the only sign of such damage.
bool harmlessWarning(int code, bool headerRead) {
  switch (code) {
    case JWRN_EXTRANEOUS_DATA:
      return !headerRead;
    case JWRN_NOT_SEQUENTIAL:  // odd spectral fields in a sequential scan, decoded in full anyway
    case JWRN_ADOBE_XFORM:     // the colour model is decided here, not by libjpeg's guess
    case JWRN_JFIF_MAJOR:      // JFIF version number, of no consequence
    case JWRN_BOGUS_ICC:       // colour profiles are not used
      return true;
    default:
      return false;
  }
}

void onMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace output
  if (harmlessWarning(cinfo->err->msg_code, sessionOf(cinfo).headerRead)) return;
  stopWithMessage(cinfo, Stop::warning);
}

jvirt_barray_ptr requestBlockArray(j_common_ptr cinfo, int pool, boolean preZero,
                                   JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess) {
  Session& s = sessionOf(cinfo);
  s.blockArrayBytes += uint64_t(blocksPerRow) * rows * sizeof(JBLOCK);
  return s.requestBlockArray(cinfo, pool, preZero, blocksPerRow, rows, maxAccess);
}

// A file with several scans keeps all its coefficients in arrays that libjpeg allocates
// here, with malloc, in blocks so large that malloc maps fresh pages for them, and then
// fills from end to end. The mappings that appear during the call are those blocks,
// untouched as yet: advised now, they fault in huge pages.
void realizeArrays(j_common_ptr cinfo) {
  Session& s = sessionOf(cinfo);
  if (s.blockArrayBytes < huge_pages::kWorthwhile) return s.realize(cinfo);
  huge_pages::Mappings before;
  before.take();
  s.realize(cinfo);
  before.adviseNewSince();
}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// An exception must not unwind through libjpeg's C frames: it is kept and rethrown later.
// The end of the file always fails the decode (libjpeg would pad with a fake EOI marker
// and grey blocks): every complete file ends in EOI, after which nothing is read.
boolean fillInput(j_decompress_ptr cinfo) {
  Session& s = sessionOf(cinfo);
  size_t got = 0;
  try {
    got = s.in.read(s.buffer, kInputChunk);
  } catch (...) {
    s.readFailure = std::current_exception();
  }
  if (s.readFailure) stopDecoding(s, Stop::readError);
  if (got == 0) stopDecoding(s, Stop::endOfFile);
  s.source.next_input_byte = s.buffer;
  s.source.bytes_in_buffer = got;
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
  Session& s = sessionOf(cinfo);
  if (count <= 0) return;
  size_t left = size_t(count);
  while (left > s.source.bytes_in_buffer) {
    left -= s.source.bytes_in_buffer;
    fillInput(cinfo);
  }
  s.source.next_input_byte += left;
  s.source.bytes_in_buffer -= left;
}

// The one place libjpeg is entered. On failure libjpeg comes back here by longjmp.
bool guarded(Session& s, void (*call)(Session&)) {
  if (setjmp(s.jump) != 0) return false;
  call(s);
  return true;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// libjpeg's message without its own category words, in the decoder's lower-case style.
std::string tidyMessage(std::string text) {
  for (const char* prefix : {"Corrupt JPEG data: ", "Invalid JPEG file structure: "}) {
    if (startsWith(text, prefix)) text.erase(0, std::strlen(prefix));
  }
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = char(text[0] - 'A' + 'a');
  }
  return text;
}

std::string libraryFailureText(const Session& s) {
  const std::string unsupported = "unsupported JPEG feature: ";
  const std::string invalid = "invalid JPEG format: ";
  switch (s.code) {
    case JERR_BAD_PRECISION:
      return unsupported + "precision";
    case JERR_SOF_UNSUPPORTED:  // lossless, hierarchical and arithmetic-coded frame types
      return unsupported + "unknown marker";
    case JERR_UNKNOWN_MARKER:  // codes from 0xc0 up name coding processes, below are reserved
      return (s.firstParam >= 0xc0 ? unsupported : invalid) + "unknown marker";
    case JERR_INPUT_EOF:
    case JWRN_JPEG_EOF:
      return "unexpected EOF";
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
      return unsupported + "image too large for this machine's memory";
    case JERR_IMAGE_TOO_BIG:
    case JERR_EMPTY_IMAGE:
    case JERR_COMPONENT_COUNT:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
    case JERR_FRACT_SAMPLE_NOTIMPL:
    case JERR_CCIR601_NOTIMPL:
      return unsupported + tidyMessage(s.message);
    default:
      return invalid + tidyMessage(s.message);
  }
}

[[noreturn]] void throwFailure(Session& s) {
  switch (s.stop) {
    case Stop::readError:
      std::rethrow_exception(s.readFailure);
    case Stop::endOfFile:
      throw DecodeError("unexpected EOF");
    case Stop::libraryError:
    case Stop::warning:
      break;
  }
  throw DecodeError(libraryFailureText(s));
}

void runGuarded(Session& s, void (*call)(Session&)) {
  if (!guarded(s, call)) throwFailure(s);
}


// How the file's samples become pixels.
enum class Model { grey, lumaChroma, rgb, cmyk, ycck };

struct Layout {
  Model model = Model::grey;
  bool alphaIsOne = false;
  // Per component: how many pixels share one of its samples across and down
  // (the first component is never subsampled).
  int across[4] = {1, 1, 1, 1};
  int down[4] = {1, 1, 1, 1};
};

std::string factorsText(const jpeg_decompress_struct& cinfo) {
  std::string text;
  for (int c = 0; c < cinfo.num_components; ++c) {
    if (c > 0) text += ", ";
    text += std::to_string(cinfo.comp_info[c].h_samp_factor) + "x" +
            std::to_string(cinfo.comp_info[c].v_samp_factor);
  }
  return text;
}

[[noreturn]] void refuseSampling(const jpeg_decompress_struct& cinfo) {
  throw DecodeError("unsupported JPEG feature: subsampling with sampling factors " +
                    factorsText(cinfo));
}

bool namesComponentsRgb(const jpeg_decompress_struct& cinfo) {
  return cinfo.comp_info[0].component_id == 'R' && cinfo.comp_info[1].component_id == 'G' &&
         cinfo.comp_info[2].component_id == 'B';
}

// Three components: the second and third share their factors, which divide the first's
// in the ratio of one of the six subsamplings.
Layout threeComponentLayout(const jpeg_decompress_struct& cinfo) {
  const jpeg_component_info* comp = cinfo.comp_info;
  if (comp[1].h_samp_factor != comp[2].h_samp_factor ||
      comp[1].v_samp_factor != comp[2].v_samp_factor ||
      comp[0].h_samp_factor % comp[1].h_samp_factor != 0 ||
      comp[0].v_samp_factor % comp[1].v_samp_factor != 0) {
    refuseSampling(cinfo);
  }
  const int across = comp[0].h_samp_factor / comp[1].h_samp_factor;
  const int down = comp[0].v_samp_factor / comp[1].v_samp_factor;
  if ((across != 1 && across != 2 && across != 4) || (down != 1 && down != 2)) {
    refuseSampling(cinfo);
  }
  Layout layout;
  const bool rgb =
      !cinfo.saw_JFIF_marker &&
      ((cinfo.saw_Adobe_marker && cinfo.Adobe_transform == 0) || namesComponentsRgb(cinfo));
  layout.model = rgb ? Model::rgb : Model::lumaChroma;
  // 4:4:4, 4:2:2, 4:2:0 and 4:4:0 scale with an alpha cell of exactly 1; 4:1:1 and 4:1:0 not.
  layout.alphaIsOne = !rgb && across != 4;
  for (int c = 1; c < 3; ++c) {
    layout.across[c] = across;
    layout.down[c] = down;
  }
  return layout;
}

// Four components: each has the first one's factors or half of them in both directions.
Layout fourComponentLayout(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.saw_Adobe_marker) {
    throw DecodeError(
        "unsupported JPEG feature: unknown color model: 4-component JPEG doesn't have Adobe "
        "APP14 metadata");
  }
  Layout layout;
  layout.model = cinfo.Adobe_transform == 0 ? Model::cmyk : Model::ycck;
  const jpeg_component_info* comp = cinfo.comp_info;
  for (int c = 1; c < 4; ++c) {
    const bool same = comp[c].h_samp_factor == comp[0].h_samp_factor &&
                      comp[c].v_samp_factor == comp[0].v_samp_factor;
    const bool half = 2 * comp[c].h_samp_factor == comp[0].h_samp_factor &&
                      2 * comp[c].v_samp_factor == comp[0].v_samp_factor;
    if (!same && !half) refuseSampling(cinfo);
    layout.across[c] = layout.down[c] = half ? 2 : 1;
  }
  return layout;
}

Layout chooseLayout(const jpeg_decompress_struct& cinfo) {
  // libjpeg decodes arithmetic coding, but such frames are refused like the other
  // processes beyond baseline, extended sequential and progressive Huffman coding.
  if (cinfo.arith_code) throw DecodeError("unsupported JPEG feature: unknown marker");
  switch (cinfo.num_components) {
    case 1: {
      Layout layout;
      layout.alphaIsOne = true;
      return layout;
    }
    case 3:
      return threeComponentLayout(cinfo);
    case 4:
      return fourComponentLayout(cinfo);
    default:
      throw DecodeError("unsupported JPEG feature: " + std::to_string(cinfo.num_components) +
                        "-component JPEG");
  }
}

// A file with several scans keeps every coefficient of the image in memory until the
// last scan; refuse one whose buffer would take more than half the physical memory
// before libjpeg takes it (libjpeg's own limit backs this up).
// The coefficients of a multi-scan image, held whole, with what the stages after the
// decoder hold (`others`: the scaler's rows, the output text), against the run's budget.
void checkCoefficientMemory(Session& s, uint64_t limit, int64_t others) {
  if (!s.multipleScans) return;
  uint64_t bytes = 0;
  for (int c = 0; c < s.cinfo.num_components; ++c) {
    const jpeg_component_info& comp = s.cinfo.comp_info[c];
    const uint64_t h = uint64_t(comp.h_samp_factor), v = uint64_t(comp.v_samp_factor);
    const uint64_t across = (comp.width_in_blocks + h - 1) / h * h;
    const uint64_t down = (comp.height_in_blocks + v - 1) / v * v;
    bytes += across * down * sizeof(JBLOCK);
  }
  if (uint64_t(addBytes(int64_t(bytes), others)) > limit) {
    throw DecodeError(
        "unsupported JPEG feature: image too large: " + std::to_string(s.cinfo.image_width) + "x" +
        std::to_string(s.cinfo.image_height) + " needs " + std::to_string(bytes) +
        " bytes of coefficient memory" +
        (bytes <= limit ? " and " + std::to_string(others) + " for the rest of the run" : "") +
        ", more than half of this machine's memory");
  }
}

// One component's rows of an iMCU row, and its samples widened to one per pixel where the
// row kernels need that.
struct Plane {
  std::vector<JSAMPLE> samples;
  std::vector<JSAMPROW> rows;
  std::vector<JSAMPLE> widened;
  const JSAMPLE* lastWidened = nullptr;
};

// Gives each pixel the sample that covers it: `across` pixels share one sample.
void widen(const JSAMPLE* __restrict in, int across, size_t count, JSAMPLE* __restrict out) {
  if (across == 2) {
    for (size_t i = 0; i < count; ++i) out[2 * i] = out[2 * i + 1] = in[i];
  } else {
    for (size_t i = 0; i < count; ++i) {
      out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = out[4 * i + 3] = in[i];
    }
  }
}

// The luma/chroma kernels take chroma shared by two pixels across as it is stored.
bool kernelTakesPairs(const Layout& layout) {
  return layout.model == Model::lumaChroma && layout.across[1] == 2;
}

void convertRow(Model model, jpeg::Chroma chroma, const JSAMPLE* const* c, size_t width,
                Rgba16* out) {
  switch (model) {
    case Model::grey:
      return jpeg::greyRow(c[0], width, out);
    case Model::lumaChroma:
      return jpeg::lumaChromaRow(c[0], c[1], c[2], chroma, width, out);
    case Model::rgb:
      return jpeg::rgbRow(c[0], c[1], c[2], width, out);
    case Model::cmyk:
      return jpeg::cmykRow(c[0], c[1], c[2], c[3], width, out);
    case Model::ycck:
      return jpeg::ycckRow(c[0], c[1], c[2], c[3], width, out);
  }
}

class RowConverter {
 public:
  RowConverter(const jpeg_decompress_struct& cinfo, const Layout& layout)
      : layout_(layout),
        chroma_(kernelTakesPairs(layout) ? jpeg::Chroma::perPair : jpeg::Chroma::perPixel),
        width_(cinfo.output_width),
        planes_(size_t(cinfo.num_components)) {
    // Widened rows are rounded up so that whole groups of `across` pixels fit.
    const size_t paddedWidth = (width_ + 3) / 4 * 4;
    for (size_t c = 0; c < planes_.size(); ++c) {
      const jpeg_component_info& comp = cinfo.comp_info[c];
      const size_t stride = size_t(comp.width_in_blocks) * DCTSIZE;
      const size_t rows = size_t(comp.v_samp_factor) * DCTSIZE;
      Plane& plane = planes_[c];
      plane.samples.resize(stride * rows);
      for (size_t r = 0; r < rows; ++r) plane.rows.push_back(plane.samples.data() + r * stride);
      if (widens(c)) plane.widened.resize(paddedWidth);
      pointers_.push_back(plane.rows.data());
    }
    pixels_.resize(width_);
  }

  JSAMPIMAGE planes() { return pointers_.data(); }

  // Pixel row `r` of the iMCU row held in the planes, built in `into` if not null.
  const Rgba16* convert(size_t r, Rgba16* into) {
    const JSAMPLE* rows[4] = {};
    samples(r, rows);
    Rgba16* out = into ? into : pixels_.data();
    convertRow(layout_.model, chroma_, rows, width_, out);
    return out;
  }

  // Pixel row `r`'s colour into `slots`, if the model has a kernel for them.
  bool convertInto(size_t r, const ChannelSlots& slots) {
    if (layout_.model != Model::grey && layout_.model != Model::lumaChroma) return false;
    const JSAMPLE* rows[4] = {};
    samples(r, rows);
    if (layout_.model == Model::grey) {
      jpeg::greySlots(rows[0], width_, slots);
    } else {
      jpeg::lumaChromaSlots(rows[0], rows[1], rows[2], chroma_, width_, slots);
    }
    return true;
  }

  // The planes are overwritten by the next iMCU row.
  void forgetWidened() {
    for (Plane& plane : planes_) plane.lastWidened = nullptr;
  }

 private:
  // Chroma of four pixels across (4:1:1, 4:1:0), and every subsampled plane of the other
  // models, reaches the kernels widened.
  bool widens(size_t c) const {
    return layout_.across[c] > 1 && chroma_ != jpeg::Chroma::perPair;
  }

  // Each component's samples of pixel row `r`: one per pixel, or as stored for the kernels
  // that take chroma pairs.
  void samples(size_t r, const JSAMPLE* rows[4]) {
    for (size_t c = 0; c < planes_.size(); ++c) {
      Plane& plane = planes_[c];
      const JSAMPLE* source = plane.rows[r / size_t(layout_.down[c])];
      const int across = layout_.across[c];
      if (widens(c)) {
        if (source != plane.lastWidened) {
          widen(source, across, (width_ + size_t(across) - 1) / size_t(across),
                plane.widened.data());
          plane.lastWidened = source;
        }
        source = plane.widened.data();
      }
      rows[c] = source;
    }
  }

  Layout layout_;
  jpeg::Chroma chroma_;
  size_t width_;
  std::vector<Plane> planes_;
  std::vector<JSAMPARRAY> pointers_;
  std::vector<Rgba16> pixels_;
};

void prepareSession(Session& s) {
  s.cinfo.err = jpeg_std_error(&s.errors);
  s.errors.error_exit = onError;
  s.errors.emit_message = onMessage;
  s.cinfo.client_data = &s;
  s.source.init_source = initSource;
  s.source.fill_input_buffer = fillInput;
  s.source.skip_input_data = skipInput;
  s.source.resync_to_restart = jpeg_resync_to_restart;
  s.source.term_source = termSource;
}

}  // namespace

void decodeJpeg(ByteStream& in, RowSink& sink) {
  auto session = std::make_unique<Session>(in);
  Session& s = *session;
  prepareSession(s);
  const uint64_t memoryLimit = uint64_t(memoryBudget());

  runGuarded(s, [](Session& s) {
    jpeg_create_decompress(&s.cinfo);
    s.cinfo.src = &s.source;
    s.requestBlockArray = s.cinfo.mem->request_virt_barray;
    s.realize = s.cinfo.mem->realize_virt_arrays;
    s.cinfo.mem->request_virt_barray = requestBlockArray;
    s.cinfo.mem->realize_virt_arrays = realizeArrays;
  });
  s.cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(memoryLimit, LONG_MAX));
  runGuarded(s, [](Session& s) {
    jpeg_read_header(&s.cinfo, TRUE);
    s.multipleScans = jpeg_has_multiple_scans(&s.cinfo);
  });
  s.headerRead = true;

  const Layout layout = chooseLayout(s.cinfo);
  checkCoefficientMemory(
      s, memoryLimit,
      sink.bytesHeldFor(int32_t(s.cinfo.image_width), int32_t(s.cinfo.image_height)));
  s.cinfo.raw_data_out = TRUE;
  s.cinfo.do_block_smoothing = FALSE;  // incomplete progressive files stay as coded
  s.cinfo.dct_method = JDCT_ISLOW;
  runGuarded(s, [](Session& s) { jpeg_start_decompress(&s.cinfo); });

  RowConverter converter(s.cinfo, layout);
  const size_t height = s.cinfo.output_height;
  sink.begin(int32_t(s.cinfo.output_width), int32_t(height), layout.alphaIsOne);
  s.planes = converter.planes();
  s.lines = JDIMENSION(s.cinfo.max_v_samp_factor * DCTSIZE);
  for (size_t y = 0; y < height;) {
    runGuarded(s, [](Session& s) {
      if (jpeg_read_raw_data(&s.cinfo, s.planes, s.lines) != s.lines) {
        ERREXIT(&s.cinfo, JERR_CANT_SUSPEND);  // the source never suspends
      }
    });
    converter.forgetWidened();
    const size_t rows = std::min<size_t>(s.lines, height - y);
    for (size_t r = 0; r < rows; ++r) {
      const ChannelSlots slots = sink.nextRowSlots();
      if (slots && converter.convertInto(r, slots)) {
        sink.rowInSlots();
      } else {
        sink.row(converter.convert(r, sink.nextRowBuffer()));
      }
    }
    y += rows;
  }
  runGuarded(s, [](Session& s) { jpeg_finish_decompress(&s.cinfo); });
  sink.end();
}
