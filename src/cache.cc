#include "cache.h"

#include "fs.h"
#include "log.h"
#include "os.h"
#include "panel.h"
#include "path.h"

// Many build jobs may run this tool at once on one cache directory. A look-up takes any
// readable file as a hit, so it must never read a cache file while a store is creating,
// truncating or writing it. Look-ups and stores therefore take an advisory flock on the
// cache directory itself (Windows, which cannot lock a directory, guards the file itself:
// os.h): shared for the read, exclusive for the whole store (open with
// truncation, write, close, and the removal after a failure).
//
// Why the directory and not the cache file: a store has to create the file before it
// could lock it, and a reader that opens the new, still empty file in between would lock
// it first and take the empty file as a hit; an empty file is also a legitimate entry, so
// the reader cannot tell the two apart. Locking the directory before the file is opened
// closes that window, and it needs no lock file, which would break the rule that the
// directory holds nothing but cache files. Stores of different keys serialise on the one
// lock, which costs little: a store is one write of a few hundred kilobytes and its flush.
//
// The lock guards against stores that are still running. A store that ended without
// finishing (SIGKILL, a crash, a power cut) leaves a file that nobody is writing: the mark
// of an unfinished store (fs.h), which is taken away only once the data is on the disk,
// makes the look-up take it for an unreadable file, a miss, and the next store rewrites it.
//
// When the directory cannot be opened for locking (no read permission on it, a file
// system without flock), the run goes on without the lock rather than failing: the cache
// then behaves as if it were not guarded, as it would without this code.

CacheLookup lookUpCache(const std::string& cacheDir, const std::string& baseName,
                        const resolution& res) {
  CacheLookup result;
  result.cacheFile = joinPath(cacheDir, baseName + "_" + res.String() + ".bin");
  const DirectoryLock lock(directoryOf(result.cacheFile), DirectoryLock::Kind::shared);
  // Without its directory the file cannot exist either. Reading it anyway, unlocked,
  // could meet a store that created directory and file in the meantime.
  if (os::isMissingPath(lock.error())) return result;
  result.bytes = readWholeEntry(result.cacheFile);
  return result;
}

void finishFromCache(const std::string& cacheFile, const std::string& bytes,
                     const std::string& output, const resolution& res) {
  progress("Using cached: " + cacheFile + "\n");
  writeOutput(output, bytes);
  progress("Written: " + output + " (" + res.String() + ")\n");
}

void storeInCache(const std::string& cacheDir, const std::string& cacheFile,
                  const std::string& binData) {
  if (auto failure = makeDirectories(cacheDir)) {
    logLine("Warning: cannot create cache dir " + cacheDir + ": " + *failure);
    return;
  }
  std::optional<std::string> failure;
  {
    const DirectoryLock lock(directoryOf(cacheFile), DirectoryLock::Kind::exclusive);
    // The file is written in place; a failure part-way removes it, since a short file
    // would be taken as a hit by every later run. Signals are held back only once the
    // file is open (fs.h): waiting for the lock, or for an open, stays interruptible.
    failure = writeWholeEntry(cacheFile, binData);
  }
  if (failure) {
    logLine("Warning: cannot save cache " + cacheFile + ": " + *failure);
    return;
  }
  progress("Cached: " + cacheFile + "\n");
}
