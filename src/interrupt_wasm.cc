// The terminating signals of a WebAssembly program under Node. The program cannot handle
// signals itself: it runs on a worker thread of the launcher (packaging/wasm/launcher.js),
// whose main thread receives them. This side tells the launcher, through the host object it
// puts on the worker's global object, what a signal must respect:
// - a hold (HeldSignals): the launcher lets a signal take effect only once the hold ends;
// - the file being written: after ending the run, the launcher removes it if its name
//   still leads to it, then ends the process with the signal.
// Without a launcher (the program's JavaScript run directly, or in a browser) there is no
// host, and signals end the run as Node does.
#include <emscripten.h>
#include <unistd.h>

#include "interrupt.h"

namespace {

EM_JS(void, holdSignals, (), {
  if (globalThis.pixforgeHost) globalThis.pixforgeHost.hold();
});

EM_JS(void, releaseSignals, (), {
  if (globalThis.pixforgeHost) globalThis.pixforgeHost.release();
});

// Records the regular file open as fd under path: the path itself, or the file a link
// there leads to, resolved now. False when it is no regular file (a device, a pipe).
EM_JS(int, watchFile, (const char* pathText, int fd), {
  if (typeof require !== 'function') return 0;
  const fs = require('fs');
  const stream = FS.getStream(fd);
  if (!stream || stream.nfd === undefined) return 0;
  let file;
  try {
    file = fs.fstatSync(stream.nfd, {bigint: true});
  } catch (e) {
    return 0;
  }
  if (!file.isFile()) return 0;
  const names = (name) => {
    try {
      const st = fs.lstatSync(name, {bigint: true});
      return st.isFile() && st.dev === file.dev && st.ino === file.ino;
    } catch (e) {
      return false;
    }
  };
  let name = UTF8ToString(pathText);
  if (!names(name)) {
    try {
      name = fs.realpathSync(name);
    } catch (e) {
      return 0;
    }
    if (!names(name)) return 0;
  }
  Module['pixforgeWatched'] = {name: name, dev: file.dev, ino: file.ino};
  if (globalThis.pixforgeHost) globalThis.pixforgeHost.watch(name, file.dev, file.ino);
  return 1;
});

EM_JS(void, unwatchFile, (), {
  Module['pixforgeWatched'] = undefined;
  if (globalThis.pixforgeHost) globalThis.pixforgeHost.unwatch();
});

// Removes the watched file if its name still leads to it: a path replaced meanwhile by
// another file (another run's, a user's) is left alone.
EM_JS(void, removeWatchedFile, (), {
  const watched = Module['pixforgeWatched'];
  if (!watched) return;
  const fs = require('fs');
  try {
    const st = fs.lstatSync(watched.name, {bigint: true});
    if (st.isFile() && st.dev === watched.dev && st.ino === watched.ino) fs.unlinkSync(watched.name);
  } catch (e) {
  }
});

int holds = 0;  // nested holds: only the outermost one tells the launcher

}  // namespace

HeldSignals::HeldSignals() {
  if (holds++ == 0) holdSignals();
}

HeldSignals::~HeldSignals() {
  if (--holds == 0) releaseSignals();
}

// The launcher's main thread handles the signals from the start of the run.
void handleTerminatingSignals() {}

FileBeingWritten::FileBeingWritten(const std::string& path, os::File file, OnFailure onFailure)
    : path_(path), onFailure_(onFailure) {
  watched_ = watchFile(path.c_str(), int(file)) != 0;
}

FileBeingWritten::~FileBeingWritten() {
  if (watched_) unwatchFile();
}

void FileBeingWritten::removeAfterFailure() {
  if (onFailure_ == OnFailure::removePath) {
    ::unlink(path_.c_str());
  } else if (watched_) {
    removeWatchedFile();
  }
}
