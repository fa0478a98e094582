#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os.h"

namespace os {

PathStyle pathStyle() { return PathStyle::posix; }

std::string errorText(Error err) {
  const char* description = strerrordesc_np(err);
  std::string reason = description ? description : "error " + std::to_string(err);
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
  if (fd < 0) err = errno;
  return fd;
}

File openForWriting(const std::string& path, Error& err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) err = errno;
  return fd;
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

// flock on the open directory; closing its last descriptor releases the lock.
File lockDirectory(const std::string& dir, bool exclusive, Error& err) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return kNoFile;
  }
  while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

void unlockDirectory(File lock) { ::close(int(lock)); }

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

std::optional<std::string> argumentProblem(std::string_view) { return std::nullopt; }

int runProgram(int (*program)(int, char**), int argc, char** argv) {
  return program(argc, argv);
}

}  // namespace os
