#include "preview.h"

#include <spng.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fs.h"
#include "log.h"
#include "options.h"
#include "os.h"
#include "quote.h"

namespace {

// -1 for a byte that is not one of 0-9 a-f: upper-case digits never occur in panel text.
constexpr int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

unsigned char hexByte(const char* pair) {
  return static_cast<unsigned char>(hexValue(static_cast<unsigned char>(pair[0])) * 16 +
                                    hexValue(static_cast<unsigned char>(pair[1])));
}

struct SpngContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngContextFree>;

PreviewPng encoderFailure(int code) { return {"", spng_strerror(code)}; }

// One magnified image row from one row of panel text (width pixels of six digits).
void magnifyRow(const char* text, size_t width, size_t zoom, std::vector<unsigned char>& row) {
  unsigned char* out = row.data();
  for (size_t x = 0; x < width; ++x, text += 6) {
    const unsigned char rgb[3] = {hexByte(text), hexByte(text + 2), hexByte(text + 4)};
    for (size_t k = 0; k < zoom; ++k, out += 3) {
      out[0] = rgb[0];
      out[1] = rgb[1];
      out[2] = rgb[2];
    }
  }
}

}  // namespace

std::optional<int64_t> parseZoom(std::string_view text) {
  int64_t zoom = 0;
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;  // no sign, no blank
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), zoom);
  if (ec != std::errc() || end != text.data() + text.size() || zoom <= 0) return std::nullopt;
  return zoom;
}

std::optional<std::string> previewSizeProblem(const resolution& res, int64_t zoom) {
  // Dividing the bound keeps the test itself free of overflow.
  if (res.width <= kMaxPreviewSide / zoom && res.height <= kMaxPreviewSide / zoom) {
    return std::nullopt;
  }
  return "preview too large: " + res.String() + " at zoom " + std::to_string(zoom) +
         " exceeds " + std::to_string(kMaxPreviewSide) + " pixels on a side";
}

std::optional<std::string> panelLengthProblem(int64_t length, const resolution& res) {
  const int64_t expected = 6 * res.width * res.height;
  if (length == expected) return std::nullopt;
  const std::string actual = length < 0 ? "more than " + std::to_string(expected)
                                        : std::to_string(length);
  return actual + " bytes, but panel pixel text of " + res.String() + " has " +
         std::to_string(expected) + " (6 x " + std::to_string(res.width) + " x " +
         std::to_string(res.height) + ")";
}

std::optional<std::string> panelTextProblem(std::string_view text, const resolution& res) {
  if (auto problem = panelLengthProblem(int64_t(text.size()), res)) return problem;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hexValue(static_cast<unsigned char>(text[i])) >= 0) continue;
    const int64_t pixel = int64_t(i / 6);
    return "byte at offset " + std::to_string(i) + " is " + quote(text.substr(i, 1)) +
           ", not a lower-case hexadecimal digit (pixel " + std::to_string(pixel % res.width) +
           "," + std::to_string(pixel / res.width) + ")";
  }
  return std::nullopt;
}

PreviewPng encodePreview(std::string_view text, const resolution& res, int64_t zoom) {
  SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return {"", "cannot create PNG encoder"};
  if (int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1)) return encoderFailure(rc);

  const size_t width = size_t(res.width), height = size_t(res.height), scale = size_t(zoom);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(width * scale);
  ihdr.height = uint32_t(height * scale);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return encoderFailure(rc);

  // Row by row, so memory stays at one magnified row however large the preview.
  const int flags = SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE;
  if (int rc = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, flags)) {
    return encoderFailure(rc);
  }
  std::vector<unsigned char> row(width * scale * 3);
  for (size_t y = 0; y < height; ++y) {
    magnifyRow(text.data() + y * width * 6, width, scale, row);
    for (size_t k = 0; k < scale; ++k) {
      int rc = spng_encode_row(ctx.get(), row.data(), row.size());
      if (rc != 0 && rc != SPNG_EOI) return encoderFailure(rc);
    }
  }

  size_t length = 0;
  int rc = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &rc);
  if (!buffer) return encoderFailure(rc);
  PreviewPng png{std::string(static_cast<const char*>(buffer), length), ""};
  std::free(buffer);
  return png;
}

namespace {

// In ascending byte order of names, the order of the usage listing.
const OptionSpec kPreviewOptions[] = {
    {"input", "Panel pixel text file to read, as pixforge writes it", ""},
    {"output", "PNG file to write", ""},
    {"size", sizeOptionHelp(), ""},
    {"version", "Print the version and the commit it was built from, and exit", "", "", true},
    {"zoom", "Magnification: every panel pixel becomes an NxN block", "1", "int"},
};
enum PreviewOption { kInput, kOutput, kSize, kVersion, kZoom };

// Reads at most `limit` bytes of the input into data, so that a device or a pipe that never
// ends costs no more than that. `length` is the input's length: the bytes read when it ended
// before the limit, a regular file's size, or -1 for another input that went on. Returns
// the text of the failed operation from fileError.
std::optional<std::string> readInput(const std::string& path, size_t limit, std::string& data,
                                     int64_t& length) {
  os::Error err = 0;
  const os::File file = os::openForReading(path, err);
  if (file == os::kNoFile) return fileError("open", path, err);
  char buf[65536];
  while (data.size() < limit) {
    const int64_t n = os::readSome(file, buf, std::min(sizeof buf, limit - data.size()), err);
    if (n < 0) {
      os::closeFile(file);
      return fileError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  length = int64_t(data.size());
  if (data.size() == limit) length = os::regularFileSize(file).value_or(-1);
  os::closeFile(file);
  return std::nullopt;
}

}  // namespace

int runPreview(int argc, char** argv) {
  const std::vector<std::string> values =
      scanCommandLine(argc, argv, kPreviewOptions, "pixforge-preview");
  const std::string_view program = programName(argc, argv, "pixforge-preview");
  // The build states both (CMakeLists.txt): the release's version as its package names it,
  // and the commit of the sources, which the ELF package note and the Windows version
  // resource carry too.
  if (values[kVersion] == "true") {
    progress("pixforge-preview " PIXFORGE_PACKAGE_VERSION " (commit " PIXFORGE_COMMIT ")\n");
    return 0;
  }

  // A zoom that is no positive integer is a malformed command line, like an unknown option.
  const std::optional<int64_t> zoom = parseZoom(values[kZoom]);
  if (!zoom) {
    writeStderr("invalid value " + quote(values[kZoom]) +
                " for flag -zoom: must be a positive integer\n" +
                usageListing(program, kPreviewOptions));
    return 2;
  }
  const std::string usage = usageListing(program, kPreviewOptions);
  requireOption(values[kSize], usage, "\nMust specify -size (e.g. -size ravelon or -size 320x240)");
  requireOption(values[kInput], usage, "\nMust specify -input (a panel pixel text file such as logo.bin)");
  requireOption(values[kOutput], usage, "\nMust specify -output (the PNG file to write)");

  const resolution res = parseSize(values[kSize]);
  if (auto problem = previewSizeProblem(res, *zoom)) fatal(*problem);

  const std::string& input = values[kInput];
  // One byte past the expected length is enough to tell that the input is too long.
  const size_t expected = size_t(6 * res.width * res.height);
  std::string text;
  int64_t length = 0;
  if (auto failure = readInput(input, expected + 1, text, length)) {
    fatal("cannot read input " + input + ": " + *failure);
  }
  if (auto problem = panelLengthProblem(length, res)) fatal("invalid input " + input + ": " + *problem);
  if (auto problem = panelTextProblem(text, res)) fatal("invalid input " + input + ": " + *problem);

  const PreviewPng png = encodePreview(text, res, *zoom);
  if (!png.error.empty()) fatal("cannot encode preview: " + png.error);
  const std::string& output = values[kOutput];
  if (auto failure = writeWholeFile(output, png.bytes)) {
    fatal("cannot write preview " + output + ": " + *failure);
  }
  progress("Generated: " + output + " (" + resolution{res.width * *zoom, res.height * *zoom}.String() +
           ", zoom " + std::to_string(*zoom) + ")\n");
  return 0;
}
