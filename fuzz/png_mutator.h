// The PNG targets' mutator: changes one chunk's data (or, now and then, the chunk list or
// the raw bytes) and gives every changed chunk its correct length and CRC, so that damage
// reaches the decoder instead of the CRC check. On some edits it also declares another
// window in the zlib header (with its check bits right) or writes the Adler-32 of what the
// image data now inflates to, so that damage inside the stream gets past the checksum to
// the code and distance checks. Bytes after the last whole chunk (the image targets' size
// choice) are kept.
#pragma once
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "png_test_util.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace png_mutator {

// Where each byte of the image data (the IDAT chunks' data joined) lies in the file.
inline std::vector<size_t> imageDataOffsets(const std::string& file) {
  std::vector<size_t> at;
  for (const png_test::ChunkSpan& c : png_test::chunksOf(file)) {
    if (c.type != "IDAT") continue;
    for (uint32_t i = 0; i < c.length; ++i) at.push_back(c.at + 8 + i);
  }
  return at;
}

inline void fixIdatCrcs(std::string& file) {
  for (const png_test::ChunkSpan& c : png_test::chunksOf(file)) {
    if (c.type == "IDAT") png_test::fixCrc(file, c);
  }
}

// A new CINFO (window of 2^8 to 2^15 bytes) with FCHECK made right.
inline void declareWindow(std::string& file, std::mt19937& rng) {
  const std::vector<size_t> at = imageDataOffsets(file);
  if (at.size() < 2) return;
  const unsigned cmf = (rng() % 8) << 4 | 8, flags = uint8_t(file[at[1]]) & 0xe0;
  file[at[0]] = char(cmf);
  file[at[1]] = char(flags + (31 - (cmf * 256 + flags) % 31) % 31);
  fixIdatCrcs(file);
}

// The Adler-32 of what ISA-L inflates the deflate data to, written after the data's end
// (over what stands there, or appended to the last IDAT). Left alone when the data does not
// inflate to its end.
inline void fixAdler(std::string& file) {
  const std::vector<size_t> at = imageDataOffsets(file);
  if (at.size() < 3) return;
  std::string data;
  for (size_t i : at) data += file[i];
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_DEFLATE;
  state->next_in = reinterpret_cast<uint8_t*>(data.data()) + 2;
  state->avail_in = uint32_t(data.size() - 2);
  std::vector<uint8_t> out(1 << 16);
  uLong adler = adler32(0, nullptr, 0);
  uint64_t total = 0;
  while (state->block_state != ISAL_BLOCK_FINISH) {
    state->next_out = out.data();
    state->avail_out = uint32_t(out.size());
    const int ret = isal_inflate(state.get());
    const size_t produced = out.size() - state->avail_out;
    adler = adler32(adler, out.data(), uInt(produced));
    total += produced;
    if (ret != ISAL_DECOMP_OK || total > (uint64_t(1) << 28)) return;
    if (produced == 0 && state->avail_in == 0 && state->block_state != ISAL_BLOCK_FINISH) return;
  }
  const size_t end = data.size() - state->avail_in - size_t(state->read_in_length / 8);
  const std::string checksum = png_test::be32(uint32_t(adler));
  for (size_t k = 0; k < 4; ++k) {
    if (end + k < at.size()) {
      file[at[end + k]] = checksum[k];
      continue;
    }
    // Beyond the image data: the rest goes at the end of the last IDAT chunk.
    const std::vector<png_test::ChunkSpan> chunks = png_test::chunksOf(file);
    for (size_t c = chunks.size(); c-- > 0;) {
      if (chunks[c].type != "IDAT") continue;
      const size_t dataEnd = chunks[c].at + 8 + chunks[c].length;
      file.insert(dataEnd, checksum.substr(k));
      file.replace(chunks[c].at, 4, png_test::be32(chunks[c].length + uint32_t(4 - k)));
      break;
    }
    break;
  }
  fixIdatCrcs(file);
}

inline size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  std::string file(reinterpret_cast<const char*>(data), size);
  const std::vector<png_test::ChunkSpan> chunks = png_test::chunksOf(file);
  std::mt19937 rng(seed);
  if (chunks.empty() || rng() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);

  const png_test::ChunkSpan& last = chunks.back();
  const std::string tail = file.substr(last.at + 12 + last.length);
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
  switch (rng() % 4) {
    case 0: declareWindow(out, rng); break;
    case 1: fixAdler(out); break;
    case 2:
      declareWindow(out, rng);
      fixAdler(out);
      break;
    default: break;
  }
  out += tail;
  if (out.size() > maxSize) return size;
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace png_mutator
