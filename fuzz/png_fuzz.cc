// PNG bytes through the miss road: decodeImage, the load stage and Scaler, the panel text.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return image_fuzz::run(data, size);
}
