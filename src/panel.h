// Panel pixel text: six lower-case hex digits (red, green, blue) per pixel, rows from the
// top, nothing else; and the whole-file write of the output.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "pixel.h"

// Appends the high bytes of red, green and blue of each pixel as "%02x%02x%02x".
void appendPanelText(const Rgba16* pixels, size_t count, std::string& out);

// convertToBin as a row sink: receives the image at the target size and builds binData,
// reserved at its final size of width x height x 6 bytes before the first pixel.
class BinConverter : public RowSink {
 public:
  void begin(int32_t width, int32_t height, bool alphaIsOne) override;
  void row(const Rgba16* pixels) override;
  void end() override {}
  // The panel pixel text, once every row has arrived.
  std::string take() { return std::move(text_); }

 private:
  size_t width_ = 0;
  std::string text_;
};

// Replaces the file at path with data; on failure ends the process with
// "cannot write output PATH: open|write|close PATH: reason".
void writeOutput(const std::string& path, std::string_view data);
