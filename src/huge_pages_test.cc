#include "huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// The VmFlags line of the mapping that holds `p` in /proc/self/smaps, "" if none is found.
std::string vmFlagsOf(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    if (line.rfind("VmFlags:", 0) == 0) {
      if (inside) return line;
      continue;
    }
    const std::string first = line.substr(0, line.find(' '));
    if (first.empty() || first.back() == ':') continue;  // a field of the current mapping
    uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream(first) >> std::hex >> begin >> dash >> end;
    inside = dash == '-' && uintptr_t(p) >= begin && uintptr_t(p) < end;
  }
  return "";
}

bool advised(const void* p) { return vmFlagsOf(p).find(" hg") != std::string::npos; }

// Whether madvise's huge page advice shows in smaps here (not without transparent huge
// pages, nor under an emulator's /proc).
bool adviceVisible() {
  static const bool visible = [] {
    const size_t bytes = 2 * kHugePage;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    const bool shown = ::madvise(p, bytes, MADV_HUGEPAGE) == 0 && advised(p);
    ::munmap(p, bytes);
    return shown;
  }();
  return visible;
}

TEST(HugePages, ZeroedBlocksOfEverySizeAreZeroAndWritable) {
  for (size_t bytes : {size_t(1), size_t(4096), huge_pages::kWorthwhile - 1,
                       huge_pages::kWorthwhile, huge_pages::kWorthwhile + 12345}) {
    SCOPED_TRACE(bytes);
    huge_pages::Block block = huge_pages::zeroedBlock(bytes);
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(block[i], 0);
    ASSERT_EQ(block[bytes - 1], 0);
    block[0] = block[bytes - 1] = 0xff;
    if (bytes >= huge_pages::kWorthwhile) {
      EXPECT_EQ(uintptr_t(block.get()) % kHugePage, 0u);
      if (adviceVisible()) {
        EXPECT_TRUE(advised(block.get() + kHugePage));
      }
    }
  }
}

// A mapping made between take() and adviseNewSince() gets the advice over its aligned
// interior; one that was there before, and the new one's unaligned edge, do not.
TEST(HugePages, OnlyMappingsThatAppearedAreAdvised) {
  if (!adviceVisible()) GTEST_SKIP() << "this machine shows no transparent huge page advice";
  const size_t bytes = 4 * kHugePage;
  void* old = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(old, MAP_FAILED);
  huge_pages::Mappings before;
  ASSERT_TRUE(before.take());
  void* fresh = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(fresh, MAP_FAILED);
  before.adviseNewSince();
  const uintptr_t interior = (uintptr_t(fresh) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  EXPECT_TRUE(advised(reinterpret_cast<void*>(interior)));
  EXPECT_FALSE(advised(old));
  if (interior != uintptr_t(fresh)) {
    EXPECT_FALSE(advised(fresh));
  }
  ::munmap(fresh, bytes);
  ::munmap(old, bytes);
}

}  // namespace
