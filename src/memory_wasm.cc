// A WebAssembly program's memory is bounded twice: by the machine's, and by the most its
// linear memory may grow to (the link's MAXIMUM_MEMORY, 4 GiB for wasm32). The smaller
// one is the physical memory of this program: a buffer beyond it cannot be had, whatever
// the machine holds.
#include <emscripten.h>
#include <emscripten/heap.h>

#include <algorithm>

#include "memory.h"

namespace {

// Node's view of the machine's memory; 0 where there is no Node (a browser).
EM_JS(double, machineMemoryBytes, (), {
  if (typeof process === 'object' && typeof require === 'function') {
    return require('os').totalmem();
  }
  return 0;
});

}  // namespace

int64_t physicalMemoryBytes() {
  const int64_t heapMax = int64_t(emscripten_get_heap_max());
  const double machine = machineMemoryBytes();
  if (machine <= 0 || machine >= double(INT64_MAX)) return heapMax;
  return std::min(heapMax, int64_t(machine));
}
