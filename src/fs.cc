#include "fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "interrupt.h"
#include "memory.h"

std::string errorReason(int err) {
  const char* description = strerrordesc_np(err);
  std::string reason = description ? description : "error " + std::to_string(err);
  for (char& c : reason) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return reason;
}

std::string fileError(std::string_view op, std::string_view path, int err) {
  const std::string reason = errorReason(err);
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return text;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // More than half the memory cannot be held beside the rest of the run: such a read
  // fails like any other, instead of growing until the process is killed. What is not a
  // regular file (a device, a pipe) has no length to check beforehand and may never end
  // (/dev/zero, /dev/full): it is read up to a bound far above any real entry.
  constexpr int64_t kStreamLimit = int64_t(256) << 20;
  int64_t limit = memoryBudget();
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size > limit) {
      ::close(fd);
      return std::nullopt;
    }
    data.reserve(size_t(st.st_size));
  } else {
    limit = std::min(limit, kStreamLimit);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || int64_t(data.size()) + n > limit) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return data;
}

namespace {

std::optional<std::string> writeFile(const std::string& path, std::string_view data,
                                     FileBeingWritten::OnFailure onFailure) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fileError("open", path, errno);
  FileBeingWritten file(path, fd, onFailure);
  std::optional<std::string> failure;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = fileError("write", path, errno);
      break;
    }
    data.remove_prefix(size_t(n));
  }
  if (::close(fd) != 0 && !failure) failure = fileError("close", path, errno);
  if (failure) file.removeAfterFailure();
  return failure;
}

}  // namespace

std::optional<std::string> writeWholeFile(const std::string& path, std::string_view data) {
  return writeFile(path, data, FileBeingWritten::OnFailure::removeOpenedFile);
}

std::optional<std::string> writeWholeFileOrRemove(const std::string& path,
                                                  std::string_view data) {
  return writeFile(path, data, FileBeingWritten::OnFailure::removePath);
}

namespace {

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> makeDirectories(const std::string& path) {
  if (path.empty()) return fileError("mkdir", path, ENOENT);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return fileError("mkdir", path, ENOTDIR);
  }
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (auto failure = makeDirectories(path.substr(0, slash))) return failure;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    int err = errno;
    if (!isDirectory(path)) return fileError("mkdir", path, err);
  }
  return std::nullopt;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

DirectoryLock::DirectoryLock(const std::string& dir, Kind kind) {
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  const int operation = kind == Kind::shared ? LOCK_SH : LOCK_EX;
  while (::flock(fd_, operation) != 0) {
    if (errno == EINTR) continue;
    error_ = errno;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

// Closing the last descriptor of the open directory releases the lock.
DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}
