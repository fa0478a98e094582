// pixforge-preview: panel pixel text turned back into a PNG picture, so that a converted
// logo can be looked at on a desktop screen before it goes to the board.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "size.h"

// The longest side a preview may have after magnification. Far beyond any board display,
// and it keeps every size product below overflow and the encoder's work bounded.
inline constexpr int64_t kMaxPreviewSide = 16384;

// A -zoom value: a positive decimal integer, nothing else.
std::optional<int64_t> parseZoom(std::string_view text);

// Why the preview of `res` at `zoom` is refused (a side beyond kMaxPreviewSide), or nullopt.
std::optional<std::string> previewSizeProblem(const resolution& res, int64_t zoom);

// Why an input of `length` bytes is not the length of the panel pixel text of `res`, or
// nullopt. A negative length stands for an input that went on past the expected length
// by an unknown amount (a device or a pipe): "more than N bytes".
std::optional<std::string> panelLengthProblem(int64_t length, const resolution& res);

// Why `text` is not the panel pixel text of `res`: its length against the expected one, or
// the offset of the first byte that is not a lower-case hexadecimal digit. nullopt when it is.
std::optional<std::string> panelTextProblem(std::string_view text, const resolution& res);

// A PNG file in memory, or the encoder's reason for not making one.
struct PreviewPng {
  std::string bytes;
  std::string error;  // empty on success
};

// Encodes checked panel pixel text of `res` as an 8-bit truecolour PNG in which every panel
// pixel is a zoom x zoom block (nearest neighbour). The size must have passed
// previewSizeProblem.
PreviewPng encodePreview(std::string_view text, const resolution& res, int64_t zoom);

// The whole program for a command line; returns the exit status or ends the process.
int runPreview(int argc, char** argv);
