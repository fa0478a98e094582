/*
 * Multiplies the page count by the page size, both as sysconf reports them.
 */
#include "memory.h"

#include <unistd.h>

int64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  int64_t total;
  // sysconf returns -1 for a value it cannot give.
  if (pages <= 0 || pageSize <= 0 ||
      __builtin_mul_overflow(int64_t(pages), int64_t(pageSize), &total)) {
    return INT64_MAX;
  }
  return total;
}
