// memfd_create for the unit tests built for WebAssembly (scripts/wasm-check), whose C
// library lacks it: an anonymous file is a temporary file removed as soon as it is open,
// which the tests read and write through its descriptor alone.
#include <stdlib.h>
#include <unistd.h>

extern "C" int memfd_create(const char*, unsigned int) {
  char name[] = "/tmp/pixforge-memfd-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}
