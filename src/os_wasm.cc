// The operating system as a WebAssembly program under Node sees it: emscripten's C library
// on the host's own file system (NODERAWFS), so open, read, write, stat and mkdir are
// Node's calls on the real files and behave as on Linux. What differs is done here:
// - The reasons of errors: emscripten's C library words some of them otherwise than the
//   Linux programs do ("Symbolic link loop"); the Linux wording is given for every code a
//   file operation can fail with, so that the messages are the same text.
// - Pipes and devices, read and written as streams rather than at a position.
// - The cache lock: emscripten's flock does nothing and Node has none. A lock file for the
//   directory, made with exclusive creation, stands in for it. It lives in a directory of
//   the user's own under the temporary directory, never in the cache directory (which holds
//   nothing but entries), and is named after the cache directory's device and inode; a
//   lock whose owner process has ended is taken over.
#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "os.h"

namespace {

struct Reason {
  int code;
  const char* text;
};
// The Linux programs' texts (glibc's), for the codes the file operations give.
constexpr Reason kReasons[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "No such device or address"},
    {EBADF, "Bad file descriptor"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Invalid cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {ETXTBSY, "Text file busy"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {ENAMETOOLONG, "File name too long"},
    {ENOSYS, "Function not implemented"},
    {ENOTEMPTY, "Directory not empty"},
    {ELOOP, "Too many levels of symbolic links"},
    {EOVERFLOW, "Value too large for defined data type"},
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
    {ENOTSUP, "Operation not supported"},
    {ETIMEDOUT, "Connection timed out"},
    {ESTALE, "Stale file handle"},
    {EDQUOT, "Disk quota exceeded"},
};

// Takes the lock of the directory device:inode for this process, waiting while another
// live process holds it; false when no lock can be made (no temporary directory), and the
// run then goes on unlocked, as on a file system without flock.
EM_JS(int, takeDirectoryLock, (double device, double inode), {
  if (typeof require !== 'function') return 0;  // a browser: one run at a time
  const fs = require('fs');
  const path = require('path');
  const uid = typeof process.getuid === 'function' ? process.getuid() : 'user';
  const dir = path.join(require('os').tmpdir(), 'pixforge-locks-' + uid);
  try {
    fs.mkdirSync(dir, {mode: 0o700});
  } catch (e) {
    if (e.code !== 'EEXIST') return 0;
  }
  // Only a directory of this user's own, open to nobody else: one that another user made
  // first could hold locks that are never released.
  try {
    const st = fs.lstatSync(dir);
    if (!st.isDirectory() || (typeof process.getuid === 'function' && st.uid !== process.getuid()) ||
        (st.mode & 0o077) !== 0) {
      return 0;
    }
  } catch (e) {
    return 0;
  }
  const name = path.join(dir, device + '-' + inode);
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch (e) {
      return e.code === 'EPERM';
    }
  };
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (let delay = 1;; delay = Math.min(2 * delay, 16)) {
    try {
      const fd = fs.openSync(name, 'wx', 0o600);
      fs.writeSync(fd, String(process.pid));
      fs.closeSync(fd);
      Module['pixforgeLock'] = name;
      return 1;
    } catch (e) {
      if (e.code !== 'EEXIST') return 0;
    }
    // The owner's pid is written just after the creation: an empty file is a lock being
    // taken, unless it has stayed empty for long (its maker ended in between).
    let owner = 0;
    let age = 0;
    try {
      owner = parseInt(fs.readFileSync(name, 'utf8'), 10);
      age = Date.now() - fs.statSync(name).mtimeMs;
    } catch (e) {
      continue;  // released meanwhile
    }
    if ((owner > 0 && !alive(owner)) || (!(owner > 0) && age > 10000)) {
      // Taken over by renaming it away first: of two runs that find the same stale lock,
      // only one gets it to remove; the other finds it gone and tries again.
      const stale = name + '.' + process.pid;
      try {
        fs.renameSync(name, stale);
      } catch (e) {
        continue;
      }
      let moved = 0;
      try {
        moved = parseInt(fs.readFileSync(stale, 'utf8'), 10);
      } catch (e) {
      }
      if (moved !== owner) {
        // A live lock, made between the read and the rename: put it back.
        try { fs.linkSync(stale, name); } catch (e) {}
      }
      try { fs.unlinkSync(stale); } catch (e) {}
      continue;
    }
    Atomics.wait(pause, 0, 0, delay);
  }
});

// emscripten's file system takes every file it opens for one with a position, and reads
// and writes it at that position (pread, pwrite), which a pipe or a terminal refuses
// (illegal seek). Such a file is read and written as a stream instead.
EM_JS(void, markAsStream, (int fd), {
  const stream = FS.getStream(fd);
  if (stream) stream.seekable = false;
});

// A pipe, a socket or a device: what has no position to read or write at.
void markIfStream(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) markAsStream(fd);
}

EM_JS(void, releaseDirectoryLock, (), {
  const name = Module['pixforgeLock'];
  Module['pixforgeLock'] = undefined;
  if (name) {
    try { require('fs').unlinkSync(name); } catch (e) {}
  }
});

}  // namespace

namespace os {

PathStyle pathStyle() { return PathStyle::posix; }

std::string errorText(Error err) {
  std::string reason;
  for (const Reason& known : kReasons) {
    if (known.code == err) reason = known.text;
  }
  if (reason.empty()) reason = std::strerror(err);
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
    markIfStream(fd);
  }
  return fd;
}

namespace {

// The mode of an entry while a store creates and writes it, as on Linux: no read bit for its
// owner, and the sticky bit, to tell the store's mark from a file made unreadable by hand.
constexpr mode_t kUnfinishedEntry = S_ISVTX | S_IWUSR;

bool hasStoresMark(mode_t mode) { return (mode & S_ISVTX) && !(mode & S_IRUSR); }

// The process's umask as the system applies it to Node's opens: emscripten's own umask is a
// setting of its C library that the real file system never sees.
EM_JS(int, processUmask, (), {
  return typeof process !== 'undefined' && typeof process.umask === 'function' ? process.umask()
                                                                             : 0o022;
});

// The data of a file on the disk. emscripten's fsync does nothing for a file of the host's
// file system, so Node's is called on the file's own descriptor.
EM_JS(int, syncToDisk, (int fd), {
  const stream = FS.getStream(fd);
  if (!stream || stream.nfd === undefined) return 0;
  try {
    require('fs').fdatasyncSync(stream.nfd);
    return 0;
  } catch (e) {
    return e.errno ? -e.errno : 5;
  }
});

File openNow(const std::string& path, int flags, mode_t mode, Error& err) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    err = errno;
    return kNoFile;
  }
  markIfStream(fd);
  return fd;
}

}  // namespace

// Without O_NONBLOCK: Node's writes to a descriptor opened so would fail with EAGAIN on a
// full pipe. The open of a FIFO waits on the run's worker thread, outside any hold, while
// the launcher's main thread goes on handling the signals that end the run.
File openExistingForWriting(const std::string& path, Error& err) {
  return openNow(path, 0, 0, err);
}

File createForWriting(const std::string& path, Written what, Error& err) {
  return openNow(path, O_CREAT, what == Written::entry ? kUnfinishedEntry : 0644, err);
}

bool mustWait(Error) { return false; }

Waited waitToOpenForWriting(const std::string&, int, File&, Error& err) {
  err = EINVAL;
  return Waited::failed;
}

Error startWriting(File file, Written what, EntryMark& mark) {
  const int fd = int(file);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  if (what == Written::entry) {
    const mode_t bits = st.st_mode & 07777;
    if (!(bits & S_IRUSR)) {
      mark = {true, hasStoresMark(bits) ? (0644 & ~mode_t(processUmask())) : bits};
    } else if (::fchmod(fd, (bits & ~S_IRUSR) | S_ISVTX) == 0) {
      if (::fstat(fd, &st) != 0) return errno;
      if (st.st_mode & S_IRUSR) return st.st_size > 0 && ::ftruncate(fd, 0) != 0 ? errno : 0;
      mark = {true, bits};
      if (st.st_size > 0) {
        if (const int failed = syncToDisk(fd); failed != 0) return failed < 0 ? -failed : EIO;
      }
    }
  }
  if (st.st_size > 0 && ::ftruncate(fd, 0) != 0) return errno;
  return 0;
}

Error flushToDisk(File file) {
  struct stat st;
  if (::fstat(int(file), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const int failed = syncToDisk(int(file));
  return failed == 0 ? 0 : failed < 0 ? -failed : EIO;
}

Error finishEntry(File file, const EntryMark& mark) {
  if (!mark.marked) return 0;
  return ::fchmod(int(file), mode_t(mark.final)) == 0 ? 0 : errno;
}

bool isUnfinished(File file) {
  struct stat st;
  return ::fstat(int(file), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IRUSR);
}

int64_t readSome(File file, void* buf, size_t n, Error& err) {
  for (;;) {
    const ssize_t got = ::read(int(file), buf, n);
    if (got >= 0) return got;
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

Error closeFile(File file) { return ::close(int(file)) == 0 ? 0 : errno; }

PathKind pathKind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathKind::missing;
  return S_ISDIR(st.st_mode) ? PathKind::directory : PathKind::other;
}

Error makeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
}

// The directory is opened first, as on Linux, so that a missing or unreadable one gives
// the same error; the lock is then the lock file's. Shared and exclusive locks are both
// exclusive here: a look-up holds the lock only while it reads one entry.
File lockDirectory(const std::string& dir, bool, Error& err) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return kNoFile;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0) takeDirectoryLock(double(st.st_dev), double(st.st_ino));
  return fd;
}

void unlockDirectory(File lock) {
  releaseDirectoryLock();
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

// Node hands the program its arguments as UTF-8 already (docs/web.md).
std::optional<std::string> argumentProblem(std::string_view) { return std::nullopt; }

int runProgram(int (*program)(int, char**), int argc, char** argv) {
  return program(argc, argv);
}

}  // namespace os
