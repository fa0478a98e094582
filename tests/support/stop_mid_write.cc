// Loaded into the program under test with LD_PRELOAD (for a Windows program, into Wine,
// whose ntdll writes a file with the same write(); for the WebAssembly program, into Node,
// which writes with pwrite()), so that a test can break a write to a
// file in the middle, every time:
// - STOP_MID_WRITE names a file: the first write() to it writes the first half of its bytes,
//   then stops the process with SIGSTOP. The test waits for the stop, sends its signal and
//   SIGCONT; the program sees a partial write, and the signal arrives before it writes again.
//   Wine handles SIGINT on a thread of its own, the console's Ctrl-C event, while the
//   program's write goes on: so every later write to the file waits ten seconds first,
//   which gives that thread the time to end the process before the write is whole.
// - FAIL_MID_WRITE names a file: the first write() to it writes the first half of its
//   bytes, and every later one fails with ENOSPC, as on a file system that fills up.
// Every other write goes straight to the system.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

bool isTheNamedFile(const char* variable, int fd) {
  const char* named = std::getenv(variable);
  struct stat file, path;
  return named && fd > STDERR_FILENO && ::fstat(fd, &file) == 0 && ::stat(named, &path) == 0 &&
         file.st_dev == path.st_dev && file.st_ino == path.st_ino;
}

// Once per process, whichever call writes.
bool stopped = false, halfWritten = false;

// The faults, whichever call writes: `put(n)` writes the first n bytes of the buffer.
template <typename Put>
ssize_t faultyWrite(int fd, size_t count, Put put) {
  if (count > 1 && isTheNamedFile("STOP_MID_WRITE", fd)) {
    if (!stopped) {
      stopped = true;
      const long written = put(count / 2);
      ::raise(SIGSTOP);
      return written;
    }
    const timespec tenSeconds{10, 0};
    ::nanosleep(&tenSeconds, nullptr);
  }
  if (count > 0 && isTheNamedFile("FAIL_MID_WRITE", fd)) {
    if (halfWritten) {
      errno = ENOSPC;
      return -1;
    }
    halfWritten = true;
    return put(count > 1 ? count / 2 : count);
  }
  return put(count);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  return faultyWrite(fd, count, [&](size_t n) { return ::syscall(SYS_write, fd, buf, n); });
}

// Node, which runs the WebAssembly program, writes a file at its position with pwrite().
extern "C" ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  return faultyWrite(fd, count,
                     [&](size_t n) { return ::syscall(SYS_pwrite64, fd, buf, n, offset); });
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  return pwrite64(fd, buf, count, offset);
}
