// Loading and scaling: the source image file decoded, and scaled onto a canvas of the
// target size when its size differs.
#pragma once
#include <optional>
#include <string>

#include "pixel.h"
#include "size.h"

// The reason a target cannot be produced on this machine (its output text would overflow
// or take more than half the physical memory, or it is beyond the scaler's 32-bit sizes),
// or nullopt.
std::optional<std::string> targetSizeProblem(const resolution& res);

// Like targetSizeProblem, counting the scaler's working rows for a source of that size too.
std::optional<std::string> scalingProblem(const resolution& res, int32_t sourceWidth,
                                          int32_t sourceHeight);

// Opens and decodes the file at path and streams the image, at exactly res, into out:
// the decoded rows themselves when the sizes match, else the scaler's canvas rows.
// Prints "Loaded: ..." (and "Resizing to ...") once the whole file decoded. Every failure
// ends the process with a fatal log line.
void loadAndResize(const std::string& path, const resolution& res, RowSink& out);
