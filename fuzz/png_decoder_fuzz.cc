// The PNG decoder on files whose chunks are damaged with their CRCs (and now and then the
// stream's window and Adler-32) made right again, so that the damage reaches the decoder
// instead of a checksum. A failure must carry one of the decoder's texts; a success must be
// a file that zlib finds whole (complete stream, good Adler-32, no distance beyond the
// declared window) whose samples, and pixels after the colour rule, libpng decodes alike,
// or one whose only fault to zlib is an incomplete Huffman code or a distance beyond a declared
// window that ISA-L does not check, both of which ISA-L takes.
#include <string>

#include "image_fuzz.h"  // the 64 MiB machine the image targets run on
#include "png_mutator.h"
#include "png_test_util.h"

namespace {

// Larger images are decoded but not compared, so that the references stay within the
// memory an input of at most 64 KiB may take.
constexpr uint64_t kMaxComparedBytes = 8 << 20;

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned seed) {
  return png_mutator::mutate(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const std::string problem = png_test::outcomeProblem(file, nullptr, kMaxComparedBytes);
  FUZZ_CHECK(problem.empty(), problem);
  return 0;
}
