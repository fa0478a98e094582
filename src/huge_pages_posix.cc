#include "huge_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace huge_pages {
namespace {

constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

// Calls `line` with each line of /proc/self/maps (cut to the first kLine bytes, which hold
// every field before the path's end for the mappings that matter). False if it cannot be read.
template <class Line>
bool eachMapping(Line line) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr size_t kLine = 160;
  char chunk[4096], text[kLine + 1];
  size_t length = 0;
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') {
        text[length] = '\0';
        if (!line(text)) ok = false;
        length = 0;
      } else if (length < kLine) {
        text[length++] = chunk[i];
      }
    }
  }
  ::close(fd);
  return ok;
}

// A line "begin-end perms offset device inode [path]" of a writable private mapping that
// belongs to no file: malloc's mapped blocks and its heap.
bool anonymousRange(const char* line, uintptr_t& begin, uintptr_t& end) {
  char* rest = nullptr;
  begin = uintptr_t(std::strtoull(line, &rest, 16));
  if (*rest != '-') return false;
  end = uintptr_t(std::strtoull(rest + 1, &rest, 16));
  if (std::strncmp(rest, " rw-p ", 6) != 0) return false;
  rest += 6;
  for (int field = 0; field < 2; ++field) {  // offset, device
    rest = std::strchr(rest, ' ');
    if (!rest) return false;
    ++rest;
  }
  if (std::strtoull(rest, &rest, 10) != 0) return false;  // inode
  while (*rest == ' ') ++rest;
  return *rest == '\0' || std::strcmp(rest, "[heap]") == 0;
}

}  // namespace

void adviseInterior(void* begin, size_t bytes) {
  const uintptr_t from = (uintptr_t(begin) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (uintptr_t(begin) + bytes) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)from;
  (void)to;
#endif
}

bool Mappings::take() {
  count_ = 0;
  taken_ = eachMapping([this](const char* line) {
    uintptr_t begin = 0, end = 0;
    if (!anonymousRange(line, begin, end)) return true;
    if (count_ == kMaxRanges) return false;
    ranges_[count_++] = {begin, end};
    return true;
  });
  if (!taken_) count_ = 0;
  return taken_;
}

// Both lists come in ascending address order, so one walk through `ranges_` serves.
void Mappings::adviseNewSince() const {
  if (!taken_) return;
  int next = 0;
  eachMapping([this, &next](const char* line) {
    uintptr_t begin = 0, end = 0;
    if (!anonymousRange(line, begin, end)) return true;
    while (next < count_ && ranges_[next].end <= begin) ++next;
    for (int i = next; i < count_ && ranges_[i].begin < end; ++i) {
      // The part of [begin, end) below the old range is new; then go on past it.
      if (ranges_[i].begin > begin) {
        adviseInterior(reinterpret_cast<void*>(begin), ranges_[i].begin - begin);
      }
      if (ranges_[i].end > begin) begin = ranges_[i].end;
    }
    if (end > begin) adviseInterior(reinterpret_cast<void*>(begin), end - begin);
    return true;
  });
}

void Release::operator()(uint8_t* p) const {
  if (mapped) {
    ::munmap(p, mapped);
  } else {
    std::free(p);
  }
}

Block zeroedBlock(size_t bytes) {
  if (bytes >= kWorthwhile && bytes <= SIZE_MAX - 2 * kHugePage) {
    // Mapped with a huge page of room, then trimmed to start on a 2 MiB boundary; the
    // trimmed pages were never touched, so they never took memory.
    const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* area = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area != MAP_FAILED) {
      const uintptr_t start = uintptr_t(area), aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
      if (aligned > start) ::munmap(area, aligned - start);
      const uintptr_t tail = aligned + length, areaEnd = start + length + kHugePage;
      if (areaEnd > tail) ::munmap(reinterpret_cast<void*>(tail), areaEnd - tail);
      adviseInterior(reinterpret_cast<void*>(aligned), length);
      return Block(reinterpret_cast<uint8_t*>(aligned), Release{length});
    }
  }
  return Block(static_cast<uint8_t*>(std::calloc(bytes, 1)), Release{});
}

}  // namespace huge_pages
