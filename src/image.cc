/*
 * Decodes an image file into a row sink, scaling on the way when the decoded size differs from the
 * requested one. The target size is checked before the file is opened. The decoder then drives a
 * stage that chooses its route when the dimensions arrive and passes the rows along it, and
 * progress is reported after decoding returns.
 */
#include "image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "decode.h"
#include "memory.h"
#include "fs.h"
#include "log.h"
#include "scale.h"

namespace {


// Sits between the decoder and the consumer: decides at the header whether to scale, and
// announces the load only once the decoder reports the whole file good.
class LoadStage : public RowSink {
 public:
  LoadStage(const resolution& res, RowSink& out) : res_(res), out_(out) {}

  void begin(int32_t width, int32_t height, bool alphaIsOne) override {
    width_ = width;
    height_ = height;
    if (width == res_.width && height == res_.height) {
      next_ = &out_;
    } else {
      scaler_ = std::make_unique<Scaler>(int32_t(res_.width), int32_t(res_.height), out_);
      next_ = scaler_.get();
    }
    // Both routes are given the source size here; the scaler already got the target size through
    // its constructor.
    next_->begin(width, height, alphaIsOne);
  }
  void row(const Rgba16* pixels) override { next_->row(pixels); }
  void end() override { next_->end(); }

  bool scaled() const { return scaler_ != nullptr; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  const resolution& res_;
  RowSink& out_;
  int32_t width_ = 0, height_ = 0;
  std::unique_ptr<Scaler> scaler_;
  // Null until begin() picks a route; row() and end() use it unchecked, so begin() must come
  // first.
  RowSink* next_ = nullptr;
};

}  // namespace

std::optional<std::string> targetSizeProblem(const resolution& res) {
  const std::string prefix = "target size " + res.String() + " is too large: ";
  // Keeps the casts to int32_t in LoadStage::begin() from cutting the value.
  if (res.width > INT32_MAX || res.height > INT32_MAX) {
    return prefix + "width and height must be at most 2147483647";
  }
  int64_t pixels, bytes;
  const int64_t memory = physicalMemoryBytes();
  // Counts 6 bytes per output pixel: 40000x30000 is 1.2e9 pixels, so 7.2e9 bytes, refused with
  // 4294967296 bytes of memory. A product that overflows int64_t is refused too.
  if (__builtin_mul_overflow(res.width, res.height, &pixels) ||
      __builtin_mul_overflow(pixels, int64_t(6), &bytes) || bytes > memory) {
    return prefix + "its output would exceed this machine's " + std::to_string(memory) +
           " bytes of memory";
  }
  return std::nullopt;
}

void loadAndResize(const std::string& path, const resolution& res, RowSink& out) {
  if (auto problem = targetSizeProblem(res)) fatal(*problem);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal("cannot open image " + path + ": " + fileError("open", path, errno));

  LoadStage stage(res, out);
  std::string format;
  try {
    ByteStream in(fd, path);
    format = decodeImage(in, stage);
  } catch (const DecodeError& e) {
    fatal("cannot decode image " + path + ": " + e.what());
  }
  ::close(fd);

  progress("Loaded: " + path + " (" + format + ", " + std::to_string(stage.width()) + "x" +
           std::to_string(stage.height()) + ")\n");
  if (stage.scaled()) progress("Resizing to " + res.String() + "...\n");
}
