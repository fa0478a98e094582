// The colour rule (src/colour.h) on PNG rows in the file's own layout: what turns the
// decoder's samples into the Rgba16 rows of a RowSink.
#pragma once
#include <memory>

#include "pixel.h"
#include "png_samples.h"

namespace png {

// A sample sink that hands each row to `out` by the colour rule: begin() tells `out` the
// size and whether the scaled alpha cell is exactly 1 (grey of up to 8 bits without tRNS);
// rows are built in the buffer `out` offers, where it offers one. end() is the caller's.
std::unique_ptr<SampleSink> colourRule(RowSink& out);

}  // namespace png
