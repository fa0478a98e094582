// WebAssembly's side of os_posix.cc (os_posix_parts.h): the operating system as a
// WebAssembly program under Node sees it is emscripten's C library on the host's own file
// system (NODERAWFS), so open, read, write, stat and mkdir are Node's calls on the real
// files and behave as on Linux. What differs is done here:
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
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os_posix_parts.h"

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

// emscripten's file system takes every file it opens for one with a position, and reads
// and writes it at that position (pread, pwrite), which a pipe or a terminal refuses
// (illegal seek). Such a file is read and written as a stream instead.
EM_JS(void, markAsStream, (int fd), {
  const stream = FS.getStream(fd);
  if (stream) stream.seekable = false;
});

EM_JS(void, releaseDirectoryLock, (), {
  const name = Module['pixforgeLock'];
  Module['pixforgeLock'] = undefined;
  if (name) {
    try { require('fs').unlinkSync(name); } catch (e) {}
  }
});

}  // namespace

namespace os::posix_parts {

std::string reason(int err) {
  for (const Reason& known : kReasons) {
    if (known.code == err) return known.text;
  }
  return std::strerror(err);
}

unsigned creationMask() { return unsigned(processUmask()); }

// The data only (Node's fdatasync), also before the cut, where Linux puts the mark's mode on
// the disk as well.
int sync(int fd, bool) {
  const int failed = syncToDisk(fd);
  return failed == 0 ? 0 : failed < 0 ? -failed : EIO;
}

// Without O_NONBLOCK: Node's writes to a descriptor opened so would fail with EAGAIN on a
// full pipe. The open of a FIFO waits on the run's worker thread, outside any hold, while
// the launcher's main thread goes on handling the signals that end the run; so no open
// has to be tried again.
int noWaitFlag() { return 0; }
bool mustWait(int) { return false; }

// A pipe, a socket or a device: what has no position to read or write at.
void opened(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) markAsStream(fd);
}

// The lock is the lock file's, taken once the directory is open (os_posix.cc). Shared and
// exclusive locks are both exclusive here: a look-up holds the lock only while it reads one
// entry. Where no lock can be made the run goes on unlocked: 0 either way.
int lock(int fd, bool) {
  struct stat st;
  if (::fstat(fd, &st) == 0) takeDirectoryLock(double(st.st_dev), double(st.st_ino));
  return 0;
}

void unlock() { releaseDirectoryLock(); }

}  // namespace os::posix_parts
