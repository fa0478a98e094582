// A file written in place must never be left short, neither by a failed write nor by a
// run that is ended part-way (Ctrl-C, a build tool's or a supervisor's signal): a build
// would take the short file for the new result. This unit is the only one that handles
// the terminating signals and removes files.
#pragma once
#include <string>

#include "os.h"

// Holds the terminating signals back while it lives: one that arrives meanwhile takes
// effect when this object goes. For a write that must end whole or undone, such as a
// cache entry written under its directory's lock. A write past the file-size limit then
// fails (file too large) instead of ending the process. Holds may nest; the outermost
// one lets the signals through. Never around a call that may wait for ever (the open of a
// FIFO): the signals that should end the run would wait with it.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
};

// Before a write's first open: from now on the terminating signals end the process as this
// unit ends it, also during an open that waits outside a hold. Windows: its console handler,
// so that Ctrl-C ends the sharing retry with the status of an interrupted program (Wine's
// own default would end it with status 0). Linux: nothing, the default actions do.
void handleTerminatingSignals();

// One file being written in place, from just after its open until it is closed. If the
// open file is a regular file, a terminating signal meanwhile removes it before the
// process ends with that signal, as it would have without this object. Anything else
// that was opened (a device, a pipe) is never removed. One at a time.
class FileBeingWritten {
 public:
  // What a failed write removes: only the regular file that was opened, and only while
  // the path still names it; or the path itself, whatever it names (an entry of a
  // directory of the program's own, such as the cache, where a link to a device is no
  // more an entry than a short file).
  enum class OnFailure { removeOpenedFile, removePath };

  // `file` is the open file (on Linux its descriptor).
  FileBeingWritten(const std::string& path, os::File file, OnFailure onFailure);
  // Stops watching: the file is whole, or removeAfterFailure() ran.
  ~FileBeingWritten();
  FileBeingWritten(const FileBeingWritten&) = delete;
  FileBeingWritten& operator=(const FileBeingWritten&) = delete;

  // After a failed write or close: removes what OnFailure says. Its own failure is not
  // reported; the write's failure is the news.
  void removeAfterFailure();

 private:
  std::string path_;
  OnFailure onFailure_;
  bool watched_ = false;
};
