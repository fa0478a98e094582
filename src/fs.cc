#include "fs.h"

#include <algorithm>
#include <optional>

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

namespace {

std::optional<std::string> readFile(const std::string& path, bool entry) {
  os::Error err = 0;
  const os::File file = os::openForReading(path, err);
  if (file == os::kNoFile) return std::nullopt;
  if (entry && os::isUnfinished(file)) {
    os::closeFile(file);
    return std::nullopt;
  }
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
    data.reserve(size_t(*size));
  } else {
    limit = std::min(limit, kStreamLimit);
  }
  char buf[65536];
  for (;;) {
    const int64_t n = os::readSome(file, buf, sizeof buf, err);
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

// The open of a write (os.h): what creates or cuts the file runs with the terminating
// signals held, so that none leaves a new empty file or a cut one behind; what may wait (for
// a FIFO's reader, a stuck mount, another process's file on Windows) runs with them free,
// so that they end the run meanwhile, before anything was created, cut or written. The
// watch starts inside the same hold. An entry keeps the signals held until it is whole or
// removed: a signal in the middle of a store takes effect once the store is over.
std::optional<std::string> writeFile(const std::string& path, std::string_view data,
                                     os::Written what, FileBeingWritten::OnFailure onFailure) {
  const bool entry = what == os::Written::entry;
  os::Error err = 0;
  os::File file = os::kNoFile;
  os::EntryMark mark;
  std::optional<HeldSignals> held;
  std::optional<FileBeingWritten> watched;
  handleTerminatingSignals();
  for (int attempt = 0; file == os::kNoFile; ++attempt) {
    file = os::openExistingForWriting(path, err);
    if (file == os::kNoFile && os::isMissingPath(err)) {
      held.emplace();
      file = os::createForWriting(path, what, err);
      if (file == os::kNoFile) held.reset();
    }
    if (file != os::kNoFile) break;
    if (!os::mustWait(err)) return fileError("open", path, err);
    switch (os::waitToOpenForWriting(path, attempt, file, err)) {
      case os::Waited::failed:
        return fileError("open", path, err);
      case os::Waited::tryAgain:
      case os::Waited::opened:
        break;
    }
  }
  // Held: the file cut (and an entry marked), then watched.
  if (!held) held.emplace();
  if (const os::Error failed = os::startWriting(file, what, mark); failed != 0) {
    os::closeFile(file);
    return fileError("open", path, failed);
  }
  watched.emplace(path, file, onFailure);
  if (!entry) held.reset();
  std::optional<std::string> failure;
  while (!data.empty()) {
    const int64_t n = os::writeSome(file, data.data(), data.size(), err);
    if (n < 0) {
      failure = fileError("write", path, err);
      break;
    }
    data.remove_prefix(size_t(n));
  }
  // An entry is marked complete only once its bytes are on the disk: a power cut before
  // that leaves the mark on (docs/design.md).
  if (entry && !failure) {
    if (const os::Error flushing = os::flushToDisk(file); flushing != 0) {
      failure = fileError("write", path, flushing);
    } else if (const os::Error finishing = os::finishEntry(file, mark); finishing != 0) {
      failure = fileError("close", path, finishing);
    }
  }
  // Removed before the close: on Windows the file then goes with the close itself, with no
  // moment in which another process could open the short file.
  if (failure) watched->removeAfterFailure();
  if (const os::Error closing = os::closeFile(file); closing != 0 && !failure) {
    failure = fileError("close", path, closing);
    watched->removeAfterFailure();
  }
  return failure;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path) { return readFile(path, false); }

std::optional<std::string> readWholeEntry(const std::string& path) { return readFile(path, true); }

std::optional<std::string> writeWholeFile(const std::string& path, std::string_view data) {
  return writeFile(path, data, os::Written::output, FileBeingWritten::OnFailure::removeOpenedFile);
}

std::optional<std::string> writeWholeEntry(const std::string& path, std::string_view data) {
  return writeFile(path, data, os::Written::entry, FileBeingWritten::OnFailure::removePath);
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
