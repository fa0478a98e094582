// The operating system through its POSIX calls: Linux's, and a WebAssembly program's under
// Node (emscripten's C library on the host's own file system, NODERAWFS, where open, read,
// write, stat and mkdir are Node's calls on the real files and behave as on Linux). The
// little that differs between the two is in os_posix_parts.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os.h"
#include "os_posix_parts.h"

namespace os {

PathStyle pathStyle() { return PathStyle::posix; }

std::string errorText(Error err) {
  std::string reason = posix_parts::reason(err);
  for (char& c : reason) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return reason;
}

bool isMissingPath(Error err) { return err == ENOENT || err == ENOTDIR; }
Error noSuchFile() { return ENOENT; }
Error notADirectory() { return ENOTDIR; }

File openForReading(const std::string& path, Error& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
  } else {
    posix_parts::opened(fd);
  }
  return fd;
}

namespace {

// The mode of an entry while a store creates and writes it: no read bit for its owner, and
// the sticky bit, which has no meaning on a regular file, to tell the store's mark from a
// file made unreadable by hand (whose bits a later store keeps).
constexpr mode_t kUnfinishedEntry = S_ISVTX | S_IWUSR;

bool hasStoresMark(mode_t mode) { return (mode & S_ISVTX) && !(mode & S_IRUSR); }

}  // namespace

namespace {

// The side's flag (Linux: O_NONBLOCK) makes the open of a FIFO without a reader fail (ENXIO)
// instead of waiting; it does nothing to the open of a regular file, and is taken off again
// for the writes.
File openNow(const std::string& path, int flags, mode_t mode, Error& err) {
  const int noWait = posix_parts::noWaitFlag();
  const int fd = ::open(path.c_str(), flags | O_WRONLY | noWait | O_CLOEXEC, mode);
  if (fd < 0) {
    err = errno;
    return kNoFile;
  }
  if (noWait != 0) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~noWait) != 0) {
      err = errno;
      ::close(fd);
      return kNoFile;
    }
  }
  posix_parts::opened(fd);
  return fd;
}

}  // namespace

File openExistingForWriting(const std::string& path, Error& err) {
  return openNow(path, 0, 0, err);
}

File createForWriting(const std::string& path, Written what, Error& err) {
  return openNow(path, O_CREAT, what == Written::entry ? kUnfinishedEntry : 0644, err);
}

bool mustWait(Error err) { return posix_parts::mustWait(err); }

// Without O_CREAT: the path named a FIFO a moment ago, and what is there now is opened as it
// is, never created. A signal ends the wait by its default action.
Waited waitToOpenForWriting(const std::string& path, int, File& file, Error& err) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      posix_parts::opened(fd);
      file = fd;
      return Waited::opened;
    }
    if (errno != EINTR) {
      err = errno;
      return Waited::failed;
    }
  }
}

Error startWriting(File file, Written what, EntryMark& mark) {
  const int fd = int(file);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  if (what == Written::entry) {
    const mode_t bits = st.st_mode & 07777;
    if (!(bits & S_IRUSR)) {
      // Unreadable already: the mark of a store (this one's creation, or one that was cut
      // short), which the complete entry trades for the bits of a new file; or bits set by
      // hand, which it keeps.
      mark = {true, hasStoresMark(bits) ? (0644 & ~mode_t(posix_parts::creationMask())) : bits};
    } else if (::fchmod(fd, (bits & ~S_IRUSR) | S_ISVTX) == 0) {
      // A file system that keeps no mode bits (vfat) may take the change and show the old
      // bits again: then there is no mark, but the bits are the same as they were.
      if (::fstat(fd, &st) != 0) return errno;
      if (st.st_mode & S_IRUSR) return st.st_size > 0 && ::ftruncate(fd, 0) != 0 ? errno : 0;
      mark = {true, bits};
      // The mark on the disk before the cut: a power cut in between must not find the old
      // bytes cut and the entry readable. (Journalling file systems keep the two in order
      // anyway; this is for the others, and costs only a rewrite of a readable entry.)
      if (st.st_size > 0) {
        if (const int failure = posix_parts::sync(fd, false); failure != 0) return failure;
      }
    }
  }
  if (st.st_size > 0 && ::ftruncate(fd, 0) != 0) return errno;
  return 0;
}

// fdatasync: the data and the size, which is what a reader needs; the mode is changed after.
Error flushToDisk(File file) {
  struct stat st;
  if (::fstat(int(file), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return posix_parts::sync(int(file), true);
}

Error finishEntry(File file, const EntryMark& mark) {
  if (!mark.marked) return 0;
  return ::fchmod(int(file), mode_t(mark.final)) == 0 ? 0 : errno;
}

// The owner's read bit, looked at here rather than left to the open: root opens a file
// without it too.
bool isUnfinished(File file) {
  struct stat st;
  return ::fstat(int(file), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IRUSR);
}

int64_t readSome(File file, void* buf, size_t n, Error& err) {
  for (;;) {
    const ssize_t got = ::read(int(file), buf, n);
    if (got >= 0) return got;
    // A signal that arrives before a byte was read consumes nothing, so the same call can simply
    // be repeated.
    if (errno != EINTR) {
      err = errno;
      return -1;
    }
  }
}

int64_t writeSome(File file, const void* buf, size_t n, Error& err) {
  for (;;) {
    const ssize_t put = ::write(int(file), buf, n);
    if (put >= 0) return put;
    if (errno != EINTR) {
      err = errno;
      return -1;
    }
  }
}

std::optional<int64_t> regularFileSize(File file) {
  struct stat st;
  if (::fstat(int(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return int64_t(st.st_size);
}

// Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit a
// file opened since under the same number.
Error closeFile(File file) { return ::close(int(file)) == 0 ? 0 : errno; }

PathKind pathKind(const std::string& path) {
  struct stat st;
  // Every stat failure counts as missing, a denied permission or a dangling link included.
  if (::stat(path.c_str(), &st) != 0) return PathKind::missing;
  return S_ISDIR(st.st_mode) ? PathKind::directory : PathKind::other;
}

Error makeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
}

// The directory is opened first, so that a missing or unreadable one gives its own error on
// every side; then it is locked as the side locks it.
File lockDirectory(const std::string& dir, bool exclusive, Error& err) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return kNoFile;
  }
  if (const int failure = posix_parts::lock(fd, exclusive); failure != 0) {
    err = failure;
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

void unlockDirectory(File lock) {
  posix_parts::unlock();
  ::close(int(lock));
}

namespace {

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::optional<Error> workingDirectory(std::string& dir) {
  const char* pwd = std::getenv("PWD");
  // $PWD keeps the symbolic links in the path, which getcwd resolves. It may be stale, so it
  // counts only while its device and inode match those of ".".
  if (pwd && pwd[0] == '/' && sameFile(pwd, ".")) {
    dir = pwd;
    return std::nullopt;
  }
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return errno;
  dir = cwd;
  std::free(cwd);
  return std::nullopt;
}

std::optional<std::string> driveWorkingDirectory(char) { return std::nullopt; }

void writeAll(Stream stream, std::string_view text) {
  const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  // write may take only part of the text: if 4 of 10 bytes went out, the next round starts at the
  // fifth.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    text.remove_prefix(size_t(n));
  }
}

std::tm localTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::optional<std::string> argumentProblem(std::string_view) { return std::nullopt; }

int runProgram(int (*program)(int, char**), int argc, char** argv) {
  return program(argc, argv);
}

}  // namespace os
