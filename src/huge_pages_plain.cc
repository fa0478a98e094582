// The huge-page side of Windows and WebAssembly: the advice is a no-op and every block plain
// memory. Windows gives large pages only to a process holding the lock-pages privilege, and
// only for memory it asks for up front; WebAssembly's linear memory has no pages to advise.
#include "huge_pages.h"

#include <cstdlib>

namespace huge_pages {

void adviseInterior(void*, size_t) {}

// Without /proc there are no mappings to compare: adviseNewSince does nothing.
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
