/*
 * Takes the physical memory total from GlobalMemoryStatusEx.
 */
#include "memory.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int64_t physicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  // The call fails unless dwLength holds the structure's size beforehand.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0 ||
      status.ullTotalPhys > uint64_t(INT64_MAX)) {
    return INT64_MAX;
  }
  return int64_t(status.ullTotalPhys);
}
