// The PNG decoder below the colour rule, on files whose chunks are damaged with their CRCs
// made right again, so that the damage reaches the decoder instead of the CRC check. A
// failure must carry one of the decoder's texts; a success must be a file that zlib finds
// whole (complete stream, good Adler-32) and whose samples libpng decodes alike.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image_fuzz.h"  // the 64 MiB machine the image targets run on
#include "png_test_util.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Mutates one chunk's data (or, now and then, the chunk list or the raw bytes) and gives
// every changed chunk its correct length and CRC.
size_t mutatePng(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  std::string file(reinterpret_cast<const char*>(data), size);
  const std::vector<png_test::ChunkSpan> chunks = png_test::chunksOf(file);
  std::mt19937 rng(seed);
  if (chunks.empty() || rng() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);

  std::vector<std::string> parts;  // whole chunks
  for (const png_test::ChunkSpan& c : chunks) parts.push_back(file.substr(c.at, 12 + c.length));
  const size_t pick = rng() % parts.size();
  switch (rng() % 6) {
    case 0: parts.erase(parts.begin() + long(pick)); break;
    case 1: parts.insert(parts.begin() + long(rng() % parts.size()), parts[pick]); break;
    case 2: std::swap(parts[pick], parts[rng() % parts.size()]); break;
    default: {
      const png_test::ChunkSpan& c = chunks[pick];
      std::string body = file.substr(c.at + 8, c.length);
      body.resize(body.size() + 64);
      body.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(body.data()), c.length,
                                   body.size()));
      parts[pick] = png_test::chunk(c.type, body);
    }
  }
  std::string out = png_test::kSignature;
  for (const std::string& part : parts) out += part;
  if (out.size() > maxSize) return size;
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned seed) {
  return mutatePng(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const std::string problem = png_test::outcomeProblem(file);
  FUZZ_CHECK(problem.empty(), problem);
  return 0;
}
