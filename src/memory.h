// The machine's physical memory: the bound for every buffer a run may take.
#pragma once
#include <cstdint>

// Bytes of physical memory (INT64_MAX when the system does not say).
int64_t physicalMemoryBytes();
