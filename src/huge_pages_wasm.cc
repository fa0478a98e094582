// WebAssembly's linear memory has no pages to advise: every block is plain memory.
#include <cstdlib>

#include "huge_pages.h"

namespace huge_pages {

void adviseInterior(void*, size_t) {}

// No /proc, no mappings to compare: adviseNewSince does nothing.
bool Mappings::take() {
  count_ = 0;
  taken_ = false;
  return false;
}

void Mappings::adviseNewSince() const {}

void Release::operator()(uint8_t* p) const { std::free(p); }

Block zeroedBlock(size_t bytes) {
  return Block(static_cast<uint8_t*>(std::calloc(bytes, 1)), Release{});
}

}  // namespace huge_pages
