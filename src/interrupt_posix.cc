#include "interrupt.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace {

// The signals by which a user (Ctrl-C, Ctrl-\, a closed terminal), a build tool or a
// supervisor ends a run, the one a write to a closed pipe raises, and the one a write past
// the file-size limit raises. Each ends the process by default.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXFSZ};
constexpr size_t kSignalCount = std::size(kEndingSignals);

sigset_t setOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals) sigaddset(&set, sig);
  return set;
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

// ---- Removal of the file being written, also from a signal handler ----

// The regular file that a signal removes: a name for it prepared beforehand and its
// identity, so that the handler only compares and unlinks (both async-signal-safe).
// Written only while no handler of this unit is installed.
struct WatchedFile {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};
WatchedFile watched;

// True when `name`, its final link not followed, is the regular file device:inode.
bool names(const char* name, dev_t device, ino_t inode) {
  struct stat st;
  return ::lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device &&
         st.st_ino == inode;
}

// Removes the watched file if its name still leads to it: a path replaced meanwhile by
// another file (another run's, a user's) is left alone.
void removeWatchedFile() {
  if (names(watched.name.c_str(), watched.device, watched.inode)) ::unlink(watched.name.c_str());
}

// ---- Handlers ----

struct sigaction previousActions[kSignalCount];
bool handled[kSignalCount];

// Removes the file, then lets the signal end the process as it would have without the
// handler: SA_RESETHAND put its default action back, and the signal, raised again while
// blocked in here, is delivered once it is unblocked.
void removeAndEnd(int sig) {
  removeWatchedFile();
  ::raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Handles each ending signal whose action is the default one. A signal the run was started
// with ignored (nohup, a background job of a script) stays ignored: the handler would
// change what it does.
void installHandlers() {
  struct sigaction action {};
  action.sa_handler = removeAndEnd;
  action.sa_mask = endingSignals();
  action.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < kSignalCount; ++i) {
    handled[i] = ::sigaction(kEndingSignals[i], nullptr, &previousActions[i]) == 0 &&
                 !(previousActions[i].sa_flags & SA_SIGINFO) &&
                 previousActions[i].sa_handler == SIG_DFL &&
                 ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
}

void restoreHandlers() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (handled[i]) ::sigaction(kEndingSignals[i], &previousActions[i], nullptr);
  }
}

// ---- Held signals ----

sigset_t maskBeforeHolding;
int holds = 0;  // nested holds: only the outermost one sets and restores the mask

}  // namespace

void handleTerminatingSignals() {}

// A write past the file-size limit while SIGXFSZ is blocked fails with EFBIG, and the
// kernel still queues the signal; it is discarded here, since the failure has been dealt
// with. The other held signals take effect when the previous mask comes back.
// SIGPIPE is not held: a write to a pipe without a reader then ends the process at once,
// as it always has, rather than failing and going on.
HeldSignals::HeldSignals() {
  if (holds++ > 0) return;
  const sigset_t held = setOf({SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ});
  ::sigprocmask(SIG_BLOCK, &held, &maskBeforeHolding);
}

HeldSignals::~HeldSignals() {
  if (--holds > 0) return;
  if (!sigismember(&maskBeforeHolding, SIGXFSZ)) {
    const sigset_t fileSize = setOf({SIGXFSZ});
    const timespec noWait{};
    while (::sigtimedwait(&fileSize, nullptr, &noWait) == SIGXFSZ) {
    }
  }
  ::sigprocmask(SIG_SETMASK, &maskBeforeHolding, nullptr);
}

FileBeingWritten::FileBeingWritten(const std::string& path, os::File descriptor,
                                   OnFailure onFailure)
    : path_(path), onFailure_(onFailure) {
  struct stat file;
  if (::fstat(int(descriptor), &file) != 0 || !S_ISREG(file.st_mode)) return;
  // The name to remove is the path itself, or the file that a link there leads to (the
  // file that was cut short), resolved now: a handler can do no more than compare and
  // unlink.
  std::string name = path;
  if (!names(name.c_str(), file.st_dev, file.st_ino)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return;
    name = resolved;
    std::free(resolved);
    if (!names(name.c_str(), file.st_dev, file.st_ino)) return;
  }
  watched = WatchedFile{std::move(name), file.st_dev, file.st_ino};
  installHandlers();
  watched_ = true;
}

FileBeingWritten::~FileBeingWritten() {
  if (watched_) restoreHandlers();
}

void FileBeingWritten::removeAfterFailure() {
  if (onFailure_ == OnFailure::removePath) {
    ::unlink(path_.c_str());
  } else if (watched_) {
    removeWatchedFile();
  }
}
