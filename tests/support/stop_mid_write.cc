// Loaded into the program under test with LD_PRELOAD, so that a test can signal a run in
// the middle of writing a file, every time: the first write() to the file that
// STOP_MID_WRITE names writes the first half of its bytes, then stops the process with
// SIGSTOP. The test waits for the stop, sends its signal and SIGCONT; the program sees a
// partial write, and the signal arrives before it writes again. Every other write goes
// straight to the system.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace {

bool isTheNamedFile(int fd) {
  const char* named = std::getenv("STOP_MID_WRITE");
  struct stat file, path;
  return named && fd > STDERR_FILENO && ::fstat(fd, &file) == 0 && ::stat(named, &path) == 0 &&
         file.st_dev == path.st_dev && file.st_ino == path.st_ino;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  static bool stopped = false;
  if (!stopped && count > 1 && isTheNamedFile(fd)) {
    stopped = true;
    const long written = ::syscall(SYS_write, fd, buf, count / 2);
    ::raise(SIGSTOP);
    return written;
  }
  return ::syscall(SYS_write, fd, buf, count);
}
