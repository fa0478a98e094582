// Ctrl-C, Ctrl-Break and the console's close on Windows: what SIGINT and SIGHUP are on Linux.
// Windows runs a console handler on a thread of its own, beside the main thread, so the
// handler may wait and remove a file like any code; a lock keeps it and the main thread
// apart. Without a handler of this unit, such an event ends the process at once, as
// Windows' default does.
#include "interrupt.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <utility>

#include "utf16.h"

namespace {

// A file's identity: its volume and its index there.
struct FileIdentity {
  DWORD volume = 0, indexHigh = 0, indexLow = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool identityOf(HANDLE handle, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// True when path, its final link not followed, is the file `id`.
bool names(const std::wstring& path, const FileIdentity& id) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileIdentity found;
  const bool same = identityOf(handle, found) && found == id;
  CloseHandle(handle);
  return same;
}

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE released = CONDITION_VARIABLE_INIT;
int holding = 0;  // nested holds: the console handler waits until the outermost one ends
struct WatchedFile {
  std::wstring path;
  FileIdentity id;
  HANDLE writer = INVALID_HANDLE_VALUE;
  bool active = false;
} watched;

// A file that its writer opened with delete sharing goes once the writer's handle closes.
// True when the deletion is pending on that handle.
bool removeWatchedFile() {
  return watched.active && names(watched.path, watched.id) && DeleteFileW(watched.path.c_str());
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  AcquireSRWLockExclusive(&lock);
  while (holding > 0) SleepConditionVariableSRW(&released, &lock, INFINITE, 0);
  // The writer's handle is closed here rather than by the end of the process: Wine's server
  // closes a dead process's handles only after its parent may have seen it end, which
  // would show the parent the file for a moment.
  if (removeWatchedFile()) CloseHandle(watched.writer);
  // Ended as Windows' default handler ends a program on Ctrl-C, without running the exit
  // code of the process beside its main thread.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  ReleaseSRWLockExclusive(&lock);
  return TRUE;
}

void installHandler() {
  static const bool installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  (void)installed;
}

}  // namespace

void handleTerminatingSignals() { installHandler(); }

// Windows has no file-size signal: a write past a limit fails by itself.
HeldSignals::HeldSignals() {
  installHandler();
  AcquireSRWLockExclusive(&lock);
  ++holding;
  ReleaseSRWLockExclusive(&lock);
}

HeldSignals::~HeldSignals() {
  AcquireSRWLockExclusive(&lock);
  --holding;
  ReleaseSRWLockExclusive(&lock);
  WakeAllConditionVariable(&released);
}

FileBeingWritten::FileBeingWritten(const std::string& path, os::File file, OnFailure onFailure)
    : path_(path), onFailure_(onFailure) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  FileIdentity id;
  if (GetFileType(handle) != FILE_TYPE_DISK || !identityOf(handle, id)) return;
  // The name to remove is the path itself, or, when the path is a symbolic link (which
  // `names` does not follow), the file that the open reached through it: the file cut
  // short, as on Linux. The link stays.
  std::wstring name = toSystemPath(path);
  if (!names(name, id)) {
    std::wstring final(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, final.data(), DWORD(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final.size()) {
      final.resize(length + 1);
      length = GetFinalPathNameByHandleW(handle, final.data(), DWORD(final.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= final.size()) return;
    final.resize(length);
    if (!names(final, id)) return;
    name = std::move(final);
  }
  installHandler();
  AcquireSRWLockExclusive(&lock);
  watched = {std::move(name), id, handle, true};
  ReleaseSRWLockExclusive(&lock);
  watched_ = true;
}

FileBeingWritten::~FileBeingWritten() {
  if (!watched_) return;
  AcquireSRWLockExclusive(&lock);
  watched.active = false;
  ReleaseSRWLockExclusive(&lock);
}

void FileBeingWritten::removeAfterFailure() {
  if (onFailure_ == OnFailure::removePath) {
    DeleteFileW(toSystemPath(path_).c_str());
  } else if (watched_) {
    AcquireSRWLockExclusive(&lock);
    removeWatchedFile();
    ReleaseSRWLockExclusive(&lock);
  }
}
