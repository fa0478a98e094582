// Transparent huge pages for the few large buffers that a decode fills from end to end:
// one fault per 2 MiB instead of one per 4 KiB. Only advice: where the kernel offers no
// huge pages (transparent huge pages off or missing, no /proc), everything works as with
// plain pages, and nothing reports it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace huge_pages {

// Buffers smaller than this are left to plain pages: a huge page would hardly fit in them.
constexpr size_t kWorthwhile = size_t(4) << 20;

// Asks for huge pages over the 2 MiB-aligned part of [begin, begin + bytes). The part must
// not be touched yet: pages already faulted stay small.
void adviseInterior(void* begin, size_t bytes);

// The process's anonymous mappings at one moment, to find those that appear later, such as
// the pages that a library's malloc maps for a large block. Trivially destructible, and
// taking and comparing never throws or allocates, so that it may sit in a frame that a
// C library's error handling leaves by longjmp.
class Mappings {
 public:
  // False (and nothing held) when /proc/self/maps cannot be read or has too many entries.
  bool take();
  // adviseInterior over every anonymous range mapped now that `before` did not hold.
  void adviseNewSince() const;

 private:
  struct Range {
    uintptr_t begin, end;
  };
  static constexpr int kMaxRanges = 1024;
  Range ranges_[kMaxRanges];
  int count_ = 0;
  bool taken_ = false;
};

// `bytes` of zeroed memory; large blocks are mapped on a 2 MiB boundary with huge pages
// advised, smaller ones come from calloc. Null when the memory cannot be had.
struct Release {
  size_t mapped = 0;  // bytes mapped by mmap, or 0 for a calloc block
  void operator()(uint8_t* p) const;
};
using Block = std::unique_ptr<uint8_t[], Release>;
Block zeroedBlock(size_t bytes);

}  // namespace huge_pages
