// Loading and scaling: the source image file decoded, and scaled onto a canvas of the
// target size when its size differs.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "pixel.h"
#include "scale.h"
#include "size.h"

// The reason a target cannot be produced on this machine (its output text would overflow
// or take more than half the physical memory, or it is beyond the scaler's 32-bit sizes),
// or nullopt.
std::optional<std::string> targetSizeProblem(const resolution& res);

// Like targetSizeProblem, counting the scaler's working rows for a source of that size too.
std::optional<std::string> scalingProblem(const resolution& res, int32_t sourceWidth,
                                          int32_t sourceHeight);

// Sits between the decoder and the consumer: decides at the header whether to scale (a
// source of the target's own size goes to `out` as it is), tells the decoder what the run
// holds besides its buffers, and ends the process when the scaler's rows cannot be held.
// loadAndResize announces the load only once the decoder reports the whole file good.
class LoadStage : public RowSink {
 public:
  LoadStage(const resolution& res, RowSink& out) : res_(res), out_(out) {}

  // The output text and, for a source of another size, the scaler's rows; ends the process
  // when the scaler's rows cannot be held.
  int64_t bytesHeldFor(int32_t width, int32_t height) override;
  void begin(int32_t width, int32_t height, bool alphaIsOne) override;
  void row(const Rgba16* pixels) override { next_->row(pixels); }
  Rgba16* nextRowBuffer() override { return next_->nextRowBuffer(); }
  ChannelSlots nextRowSlots() override { return next_->nextRowSlots(); }
  void rowInSlots() override { next_->rowInSlots(); }
  void end() override { next_->end(); }

  bool scaled() const { return scaler_ != nullptr; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  const resolution& res_;
  RowSink& out_;
  int32_t width_ = 0, height_ = 0;
  std::unique_ptr<Scaler> scaler_;
  RowSink* next_ = nullptr;
};

// Opens and decodes the file at path and streams the image, at exactly res, into out:
// the decoded rows themselves when the sizes match, else the scaler's canvas rows.
// Prints "Loaded: ..." (and "Resizing to ...") once the whole file decoded. Every failure
// ends the process with a fatal log line.
void loadAndResize(const std::string& path, const resolution& res, RowSink& out);
