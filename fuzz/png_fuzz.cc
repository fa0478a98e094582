// PNG bytes through the miss road: decodeImage, the load stage and Scaler, the panel text;
// mutated as the decoder's own target mutates them, CRCs, window and Adler-32 made right.
#include "image_fuzz.h"
#include "png_mutator.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned seed) {
  return png_mutator::mutate(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return image_fuzz::run(data, size);
}
