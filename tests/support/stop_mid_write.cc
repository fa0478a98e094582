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
// - STOP_THEN_FAIL names a file: both at once: the first write() writes half and stops the
//   process; once it is continued, every later write fails with ENOSPC.
// - STOP_BEFORE_WRITE names a file: the first write() to it stops the process before it
//   writes anything (the file is open, and cut), then goes on.
// - STOP_AFTER_SYNC and STOP_AFTER_CHMOD name a file: each fsync()/fdatasync(), or each
//   fchmod(), of it stops the process once it is done (the crash points of a store).
// Every other call goes straight to the system.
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

// The result of a call on fd, after which the process stops if fd is the file `variable`
// names.
long stopAfter(const char* variable, int fd, long result) {
  if (isTheNamedFile(variable, fd)) {
    const int saved = errno;
    ::raise(SIGSTOP);
    errno = saved;
  }
  return result;
}

long failing(long result) {
  if (result < 0) {
    errno = int(-result);
    return -1;
  }
  return result;
}

// Once per process, whichever call writes.
bool stopped = false, halfWritten = false, stoppedBefore = false, stoppedToFail = false;

// The faults, whichever call writes: `put(n)` writes the first n bytes of the buffer.
template <typename Put>
ssize_t faultyWrite(int fd, size_t count, Put put) {
  if (!stoppedBefore && count > 0 && isTheNamedFile("STOP_BEFORE_WRITE", fd)) {
    stoppedBefore = true;
    ::raise(SIGSTOP);
  }
  if (count > 0 && isTheNamedFile("STOP_THEN_FAIL", fd)) {
    if (stoppedToFail) {
      errno = ENOSPC;
      return -1;
    }
    stoppedToFail = true;
    const long written = put(count > 1 ? count / 2 : count);
    ::raise(SIGSTOP);
    return written;
  }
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

extern "C" int fsync(int fd) {
  return int(stopAfter("STOP_AFTER_SYNC", fd, failing(::syscall(SYS_fsync, fd))));
}

extern "C" int fdatasync(int fd) {
  return int(stopAfter("STOP_AFTER_SYNC", fd, failing(::syscall(SYS_fdatasync, fd))));
}

extern "C" int fchmod(int fd, mode_t mode) {
  return int(stopAfter("STOP_AFTER_CHMOD", fd, failing(::syscall(SYS_fchmod, fd, mode))));
}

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
