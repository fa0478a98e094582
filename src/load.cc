/*
 * Checks that a target size fits in memory, then decodes an image file and streams its rows to a
 * consumer, scaling them when the sizes differ. loadAndResize tests the target before opening the
 * file, then gives the decoder a LoadStage. The stage's begin picks where rows go, either straight
 * to the consumer or through a Scaler, and the later row calls follow that choice, so begin has to
 * come first.
 */
#include "load.h"

#include <climits>
#include <memory>

#include "byte_stream.h"
#include "decode.h"
#include "fs.h"
#include "log.h"
#include "memory.h"
#include "os.h"

namespace {

std::optional<std::string> tooLarge(const resolution& res, const std::string& why) {
  return "target size " + res.String() + " is too large: " + why;
}

// Bytes of the output text, or nullopt when they overflow.
std::optional<int64_t> textBytes(const resolution& res) {
  int64_t pixels, bytes;
  // Six bytes are counted per pixel: 320x240 gives 76800 pixels and 460800 bytes. Both products
  // are checked, since 2147483647x2147483647 still fits as a pixel count but overflows once
  // multiplied by 6.
  if (__builtin_mul_overflow(res.width, res.height, &pixels) ||
      __builtin_mul_overflow(pixels, int64_t(6), &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

int64_t LoadStage::bytesHeldFor(int32_t width, int32_t height) {
  // loadAndResize refused a target whose text overflows before any decoding.
  const int64_t text = textBytes(res_).value_or(INT64_MAX);
  if (width == res_.width && height == res_.height) return text;
  if (auto problem = scalingProblem(res_, width, height)) fatal(*problem);
  return addBytes(text, Scaler::workingBytes(width, height, res_.width, res_.height));
}

void LoadStage::begin(int32_t width, int32_t height, bool alphaIsOne) {
  width_ = width;
  height_ = height;
  if (width == res_.width && height == res_.height) {
    // scaler_ stays null on this path, which is how scaled() later knows that no resizing took
    // place.
    next_ = &out_;
  } else {
    // Decoders that asked bytesHeldFor were refused there already.
    if (auto problem = scalingProblem(res_, width, height)) fatal(*problem);
    // The casts cannot cut off a large size, because scalingProblem repeats the 32-bit limit of
    // targetSizeProblem.
    scaler_ = std::make_unique<Scaler>(int32_t(res_.width), int32_t(res_.height), out_);
    next_ = scaler_.get();
  }
  // The sink is told the source size; a Scaler already has the target size from its constructor.
  next_->begin(width, height, alphaIsOne);
}

std::optional<std::string> targetSizeProblem(const resolution& res) {
  if (res.width > INT32_MAX || res.height > INT32_MAX) {
    return tooLarge(res, "width and height must be at most 2147483647");
  }
  const auto bytes = textBytes(res);
  if (!bytes || *bytes > memoryBudget()) {
    return tooLarge(res, "its output needs more than half of this machine's " +
                             std::to_string(physicalMemoryBytes()) + " bytes of memory");
  }
  return std::nullopt;
}

std::optional<std::string> scalingProblem(const resolution& res, int32_t sourceWidth,
                                          int32_t sourceHeight) {
  if (auto problem = targetSizeProblem(res)) return problem;
  const int64_t working = Scaler::workingBytes(sourceWidth, sourceHeight, res.width, res.height);
  int64_t total;
  // Dereferencing textBytes is valid only because targetSizeProblem returned nullopt above, which
  // rules out an overflow.
  if (__builtin_add_overflow(working, *textBytes(res), &total) || total > memoryBudget()) {
    return tooLarge(res, "scaling " + std::to_string(sourceWidth) + "x" +
                             std::to_string(sourceHeight) + " to it needs more than half of this machine's " +
                             std::to_string(physicalMemoryBytes()) + " bytes of memory");
  }
  return std::nullopt;
}

void loadAndResize(const std::string& path, const resolution& res, RowSink& out) {
  if (auto problem = targetSizeProblem(res)) fatal(*problem);
  os::Error err = 0;
  const os::File file = os::openForReading(path, err);
  if (file == os::kNoFile) fatal("cannot open image " + path + ": " + fileError("open", path, err));

  LoadStage stage(res, out);
  std::string format;
  // The stream lives only inside this block, so it is gone before closeFile gets the handle.
  try {
    ByteStream in(file, path);
    format = decodeImage(in, stage);
  } catch (const DecodeError& e) {
    fatal("cannot decode image " + path + ": " + e.what());
  }
  os::closeFile(file);

  progress("Loaded: " + path + " (" + format + ", " + std::to_string(stage.width()) + "x" +
           std::to_string(stage.height()) + ")\n");
  if (stage.scaled()) progress("Resizing to " + res.String() + "...\n");
}
