// The miss road of a run on bytes from memory: decodeImage, the load stage with the Scaler
// onto a small target when the sizes differ, and the panel text. Shared by the PNG and JPEG
// targets.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "byte_stream.h"
#include "decode.h"
#include "fuzz_support.h"
#include "load.h"
#include "panel.h"

// The decoders bound what a run holds by the machine's physical memory. The image targets
// run as if on a machine of 64 MiB, a budget of 32 MiB, so that a file claiming a huge image
// meets that bound; fuzz/run sets libFuzzer's malloc limit above it, so that an allocation
// the budget did not count is a finding. Left out of the coverage libFuzzer steers by:
// libFuzzer's own threads call it too, whenever the clock has them run, which would make
// an input's coverage depend on the timing.
extern "C" long __sysconf(int name) noexcept;
extern "C" __attribute__((no_sanitize("coverage"))) long sysconf(int name) noexcept {
  if (name == _SC_PHYS_PAGES) return (1L << 26) / __sysconf(_SC_PAGE_SIZE);
  return __sysconf(name);
}

namespace image_fuzz {

// The decoders read a file descriptor; one in-memory file serves every input.
inline int memoryFile() {
  static const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0, "memfd_create failed");
  return fd;
}

inline void load(const uint8_t* data, size_t size) {
  const int fd = memoryFile();
  FUZZ_CHECK(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == ssize_t(size) &&
                 lseek(fd, 0, SEEK_SET) == 0,
             "cannot fill the in-memory file");
}

// Checks the decoder's side of the RowSink contract while passing calls on: the bytes held
// asked only before begin, begin once with a positive size, exactly `height` rows, row buffers asked for only between begin and
// the last row, end only after the last row. With offerBuffers false it offers none, so the
// decoders' own row buffers are fuzzed too.
class ContractCheck : public RowSink {
 public:
  ContractCheck(RowSink& next, bool offerBuffers) : next_(next), offerBuffers_(offerBuffers) {}

  int64_t bytesHeldFor(int32_t width, int32_t height) override {
    FUZZ_CHECK(!begun_, "bytesHeldFor asked after begin");
    return next_.bytesHeldFor(width, height);
  }
  void begin(int32_t width, int32_t height, bool alphaIsOne) override {
    FUZZ_CHECK(!begun_, "begin twice");
    FUZZ_CHECK(width > 0 && height > 0, "begin with " + std::to_string(width) + "x" +
                                            std::to_string(height));
    begun_ = true;
    height_ = height;
    next_.begin(width, height, alphaIsOne);
  }
  Rgba16* nextRowBuffer() override {
    FUZZ_CHECK(begun_ && !ended_ && rows_ < height_, "row buffer asked outside begin..last row");
    return offerBuffers_ ? next_.nextRowBuffer() : nullptr;
  }
  void row(const Rgba16* pixels) override {
    FUZZ_CHECK(begun_ && !ended_ && rows_ < height_, "row outside begin..end or past height");
    ++rows_;
    next_.row(pixels);
  }
  void end() override {
    FUZZ_CHECK(begun_ && !ended_ && rows_ == height_,
               "end after " + std::to_string(rows_) + " of " + std::to_string(height_) + " rows");
    ended_ = true;
    next_.end();
  }
  bool ended() const { return ended_; }

 private:
  RowSink& next_;
  bool offerBuffers_;
  bool begun_ = false, ended_ = false;
  int32_t height_ = 0, rows_ = 0;
};

// The texts a decoder failure may begin with; the run prints them after
// "cannot decode image PATH: ".
inline bool knownFailure(std::string_view text) {
  for (std::string_view prefix :
       {"image: unknown format", "png: invalid format: ", "png: unsupported feature: ", "zlib: ",
        "flate: ", "unexpected EOF", "invalid JPEG format: ", "unsupported JPEG feature: "}) {
    if (startsWith(text, prefix)) return true;
  }
  return false;
}

// The last two bytes choose the target (1 to 16 on each axis), so one input exercises both
// the unscaled and the scaled road, and whether row buffers are offered; the decoder still
// gets every byte. The rows go the tool's way: decoder, load stage, scaler, panel text.
inline int run(const uint8_t* data, size_t size) {
  load(data, size);
  const int32_t width = size > 0 ? 1 + data[size - 1] % 16 : 1;
  const int32_t height = size > 1 ? 1 + data[size - 2] % 16 : 1;
  const bool offerBuffers = size == 0 || (data[size - 1] & 0x10) == 0;
  const resolution target{width, height};
  BinConverter converter;
  LoadStage stage(target, converter);
  ContractCheck check(stage, offerBuffers);
  try {
    ByteStream in(memoryFile(), "input");
    const std::string format = decodeImage(in, check);
    FUZZ_CHECK(format == "png" || format == "jpeg", "format " + format);
    FUZZ_CHECK(check.ended(), "decoded without end()");
  } catch (const DecodeError& e) {
    FUZZ_CHECK(!check.ended(), std::string("end() and then failed: ") + e.what());
    FUZZ_CHECK(knownFailure(e.what()), std::string("failure text: ") + e.what());
    return 0;
  } catch (const FatalExit& e) {
    // The load stage refuses a source whose scaler rows cannot be held.
    FUZZ_CHECK(!check.ended(), "end() and then a fatal exit: " + e.message);
    FUZZ_CHECK(startsWith(e.message, "target size " + target.String() + " is too large: scaling "),
               "fatal exit: " + e.message);
    return 0;
  }
  const std::string text = converter.take();
  FUZZ_CHECK(text.size() == size_t(width) * size_t(height) * 6,
             "panel text of " + std::to_string(text.size()) + " bytes");
  FUZZ_CHECK(text.find_first_not_of("0123456789abcdef") == std::string::npos,
             "panel text holds a byte that is no lower-case hex digit");
  return 0;
}

}  // namespace image_fuzz
