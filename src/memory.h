// The machine's physical memory: the bound for every buffer a run may take.
#pragma once
#include <cstdint>

// Bytes of physical memory (INT64_MAX when the system does not say).
int64_t physicalMemoryBytes();

// What one run may hold at once: half the physical memory, so that a decoded image, the
// output text or a cache entry fits beside everything else the machine runs.
inline int64_t memoryBudget() { return physicalMemoryBytes() / 2; }

// Sums of byte counts that saturate: INT64_MAX stands for more than can ever be held.
inline int64_t addBytes(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}
