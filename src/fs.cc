/*
 * Reads and writes whole files, creates directories and locks them, on top of the os layer.
 * Failures of writing and of creating directories come back as text built by fileError, a failed
 * read only as nullopt, and a failed lock as an error code kept in the object. Both public write
 * functions share one routine and differ only in what is removed after a failure.
 */
#include "fs.h"

#include <algorithm>

#include "interrupt.h"
#include "memory.h"
#include "os.h"
#include "path.h"

std::string errorReason(int err) { return os::errorText(err); }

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
  os::Error err = 0;
  const os::File file = os::openForReading(path, err);
  if (file == os::kNoFile) return std::nullopt;
  // More than half the memory cannot be held beside the rest of the run: such a read
  // fails like any other, instead of growing until the process is killed. What is not a
  // regular file (a device, a pipe) has no length to check beforehand and may never end
  // (/dev/zero, /dev/full): it is read up to a bound far above any real entry.
  constexpr int64_t kStreamLimit = int64_t(256) << 20;
  int64_t limit = memoryBudget();
  std::string data;
  if (const std::optional<int64_t> size = os::regularFileSize(file)) {
    if (*size > limit) {
      os::closeFile(file);
      return std::nullopt;
    }
    // Reserved only after the limit check, so a huge reported size never turns into an allocation.
    data.reserve(size_t(*size));
  } else {
    limit = std::min(limit, kStreamLimit);
  }
  char buf[65536];
  for (;;) {
    const int64_t n = os::readSome(file, buf, sizeof buf, err);
    // Checked again for each block, before it is appended, because a file can grow after its size
    // was taken and a stream has no size at all.
    if (n < 0 || int64_t(data.size()) + n > limit) {
      os::closeFile(file);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  os::closeFile(file);
  return data;
}

namespace {

std::optional<std::string> writeFile(const std::string& path, std::string_view data,
                                     FileBeingWritten::OnFailure onFailure) {
  os::Error err = 0;
  const os::File file = os::openForWriting(path, err);
  if (file == os::kNoFile) return fileError("open", path, err);
  // Starts only after a successful open, so a path that could not be opened is left alone.
  FileBeingWritten watched(path, file, onFailure);
  std::optional<std::string> failure;
  while (!data.empty()) {
    const int64_t n = os::writeSome(file, data.data(), data.size(), err);
    if (n < 0) {
      failure = fileError("write", path, err);
      break;
    }
    // A write may take only part of the data; the rest goes into the next round. Empty data skips
    // the loop and leaves an empty file.
    data.remove_prefix(size_t(n));
  }
  // The file is closed after a failed write too, but the earlier failure is the one reported.
  if (const os::Error closing = os::closeFile(file); closing != 0 && !failure) {
    failure = fileError("close", path, closing);
  }
  if (failure) watched.removeAfterFailure();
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

std::optional<std::string> makeDirectories(const std::string& path) {
  if (path.empty()) return fileError("mkdir", path, os::noSuchFile());
  switch (os::pathKind(path)) {
    case os::PathKind::directory:
      return std::nullopt;
    case os::PathKind::other:
      return fileError("mkdir", path, os::notADirectory());
    case os::PathKind::missing:
      break;
  }
  // Finds the parent by skipping trailing separators and then the last name: for "d/e/" end
  // becomes 3 and separator 1, so the parent is "d".
  size_t end = path.size();
  while (end > 0 && isPathSeparator(path[end - 1])) --end;
  size_t separator = end == 0 ? 0 : end - 1;
  while (separator > 0 && !isPathSeparator(path[separator])) --separator;
  // Zero means a single relative name or an entry directly under the root, with no parent to
  // create.
  if (separator > 0) {
    if (auto failure = makeDirectories(path.substr(0, separator))) return failure;
  }
  if (const os::Error err = os::makeDirectory(path); err != 0) {
    // Another process may have created the directory since the check above, which counts as
    // success.
    if (os::pathKind(path) != os::PathKind::directory) return fileError("mkdir", path, err);
  }
  return std::nullopt;
}

bool pathExists(const std::string& path) { return os::pathKind(path) != os::PathKind::missing; }

DirectoryLock::DirectoryLock(const std::string& dir, Kind kind) {
  // On failure lock_ is expected to be -1, which is what held() tests, and error_ receives the
  // reason.
  lock_ = os::lockDirectory(dir, kind == Kind::exclusive, error_);
}

DirectoryLock::~DirectoryLock() {
  if (held()) os::unlockDirectory(lock_);
}
