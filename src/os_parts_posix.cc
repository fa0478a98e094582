// Linux's side of os_posix.cc (os_posix_parts.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os_posix_parts.h"

namespace os::posix_parts {

std::string reason(int err) {
  const char* description = strerrordesc_np(err);
  return description ? description : "error " + std::to_string(err);
}

// Reading the umask means setting it, so it is put back at once (the program has one
// thread).
unsigned creationMask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

int sync(int fd, bool dataOnly) {
  return (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno;
}

int noWaitFlag() { return O_NONBLOCK; }
bool mustWait(int err) { return err == ENXIO; }

void opened(int) {}

// flock on the open directory; closing its last descriptor releases the lock.
int lock(int fd, bool exclusive) {
  while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void unlock() {}

}  // namespace os::posix_parts
