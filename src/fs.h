// File-system access, with every failure in one text form: "open PATH: no such file or
// directory" (operation, path, the system's reason; in lower case on Linux).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The system's reason for an error code of the system (os.h): on Linux an errno value, in
// lower case ("no such file or directory").
std::string errorReason(int err);

// The text of a failed operation on a path, from an error code of the system.
std::string fileError(std::string_view op, std::string_view path, int err);

// The whole content of a file, or nullopt when it cannot be opened or read, or holds more
// than half the physical memory (256 MiB for what is not a regular file, which may never end).
std::optional<std::string> readWholeFile(const std::string& path);
// readWholeFile for an entry of a directory of the program's own (the cache): nullopt too
// for an entry whose store never completed (writeWholeEntry), whoever reads it, root included.
std::optional<std::string> readWholeEntry(const std::string& path);

// Writes data to path: created with 0644 or cut to zero length in place (keeping its mode);
// all bytes written, then closed. Returns the first failure's text, or nullopt. No short
// file outlives the write: when a step after the open fails, or a terminating signal ends
// the process meanwhile, the regular file that was opened is removed, if the path still
// leads to it (through a link too). What is not a regular file (a device) stays. An open
// that waits (a FIFO without a reader) can be ended by those signals; nothing has been
// created, cut or written then.
std::optional<std::string> writeWholeFile(const std::string& path, std::string_view data);

// writeWholeFile for an entry of a directory of the program's own (the cache): after a
// failure the path itself is removed, whatever it names, a link to a device included. The
// entry is marked unfinished, outside its bytes, from before its first byte changes until
// its data is on the disk, so that a store ended at any point (SIGKILL, a crash, a power
// cut) leaves nothing that readWholeEntry gives. Terminating signals wait until the write
// is over (the open excepted).
std::optional<std::string> writeWholeEntry(const std::string& path, std::string_view data);

// Creates path and its parents with 0755; an existing directory is success.
// Returns the failure's text ("mkdir PATH: reason"), or nullopt.
std::optional<std::string> makeDirectories(const std::string& path);

// True when a status test of path, following links, succeeds.
bool pathExists(const std::string& path);

// An advisory lock (flock) on a directory, held from construction until destruction;
// waits while a conflicting lock is held. Shared locks coexist, an exclusive one excludes
// every other. The directory itself is locked, so no lock file is needed beside it. On
// Windows, which cannot lock a directory, the files' own sharing does the lock's work
// (os::lockDirectory).
class DirectoryLock {
 public:
  enum class Kind { shared, exclusive };
  DirectoryLock(const std::string& dir, Kind kind);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool held() const { return lock_ != -1; }
  // Why the lock is not held: the error code of the failed open or lock (0 when held).
  int error() const { return error_; }

 private:
  intptr_t lock_ = -1;
  int error_ = 0;
};
