// Shared by the fuzz targets: the recoverable fatal exit of the fuzz build (from log.h) and
// a check that turns a broken property into a crash libFuzzer records.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log.h"  // FatalExit, which fatal() throws in the fuzz build


// A property that must hold for every input; on failure prints what broke and aborts, so
// libFuzzer saves the input as a crash.
#define FUZZ_CHECK(condition, detail)                                                  \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: property failed: %s\n  %s\n", __FILE__, __LINE__,   \
                   #condition, std::string(detail).c_str());                           \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

inline bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
