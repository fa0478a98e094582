// The system calls on Windows. Every path is UTF-8 inside the program and UTF-16 at the
// system (the "W" calls), so a path with any character works, in its "\\?\" form where it is
// long (toSystemPath), so a path beyond 260 characters works too; every file is binary, and
// the standard streams take bytes as they are, "\n" never becoming "\r\n".
#include "os.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "utf16.h"

namespace os {

PathStyle pathStyle() { return PathStyle::windows; }

namespace {

// The mark of an entry that a store has not finished (os.h): hidden and system together,
// which a file made by hand seldom has, and which Wine keeps too (in an extended attribute).
constexpr DWORD kUnfinishedEntry = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

HANDLE handleOf(File file) { return reinterpret_cast<HANDLE>(file); }
File fileOf(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<File>(handle);
}

// A store holds its cache file open with no sharing while it writes, and a reader denies
// writers while it reads (see openForReading). Where the directory lock works the two never
// meet; where it does not, the later one waits here for the other's moment to pass, as a
// flock would make it wait, and fails only if the file stays taken.
constexpr int kWaits = 1000;  // of 10 ms: ten seconds
constexpr DWORD kWait = 10;

HANDLE createFile(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags, Error& err) {
  const std::wstring wide = toSystemPath(path);
  for (int wait = 0;; ++wait) {
    HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    err = Error(GetLastError());
    if (err != ERROR_SHARING_VIOLATION || wait == kWaits) return INVALID_HANDLE_VALUE;
    Sleep(kWait);
  }
}

}  // namespace

// The system's own sentence, as FormatMessage gives it, without its line break.
std::string errorText(Error err) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(err), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0 || !message) return "error " + std::to_string(DWORD(err));
  std::string text = toUtf8(message, length);
  LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

bool isMissingPath(Error err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY;
}
Error noSuchFile() { return ERROR_PATH_NOT_FOUND; }
Error notADirectory() { return ERROR_ALREADY_EXISTS; }

// Readers share with readers (and with a rename or a deletion), never with a writer.
// A directory opens too, as on Linux, so that its first read fails rather than its open
// (Windows opens a directory only for backup semantics, and refuses it otherwise with
// "access denied"): the steps and messages of a run are those of Linux.
File openForReading(const std::string& path, Error& err) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
  HANDLE handle = createFile(path, GENERIC_READ, kShare, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, err);
  if (handle == INVALID_HANDLE_VALUE && err == ERROR_ACCESS_DENIED &&
      pathKind(path) == PathKind::directory) {
    Error again = 0;
    handle = createFile(path, GENERIC_READ, kShare, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                        again);
  }
  return fileOf(handle);
}

// Shared with nobody who reads or writes while the file is written: nobody reads it
// half-written. Deleting stays open, so that an interrupted write can remove its file.
// Neither open cuts an existing file (startWriting cuts it in place, and it keeps its
// attributes), and neither refuses a hidden one, as CREATE_ALWAYS does. One attempt each:
// the wait for another process's handle is waitToOpenForWriting's, outside the held signals.
File openExistingForWriting(const std::string& path, Error& err) {
  const HANDLE handle = CreateFileW(toSystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) err = Error(GetLastError());
  return fileOf(handle);
}

File createForWriting(const std::string& path, Written what, Error& err) {
  const HANDLE handle =
      CreateFileW(toSystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  what == Written::entry ? kUnfinishedEntry : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) err = Error(GetLastError());
  return fileOf(handle);
}

bool mustWait(Error err) { return err == ERROR_SHARING_VIOLATION; }

Waited waitToOpenForWriting(const std::string&, int attempt, File&, Error& err) {
  if (attempt >= kWaits) {
    err = ERROR_SHARING_VIOLATION;
    return Waited::failed;
  }
  Sleep(kWait);
  return Waited::tryAgain;
}

namespace {

bool attributesOf(HANDLE handle, DWORD& attributes) {
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) return false;
  attributes = info.FileAttributes;
  return true;
}

// Zero would leave the attributes as they are: a file with none has FILE_ATTRIBUTE_NORMAL.
bool setAttributes(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info);
}

bool hasMark(DWORD attributes) { return (attributes & kUnfinishedEntry) == kUnfinishedEntry; }

}  // namespace

Error startWriting(File file, Written what, EntryMark& mark) {
  const HANDLE handle = handleOf(file);
  if (GetFileType(handle) != FILE_TYPE_DISK) return 0;
  if (what == Written::entry) {
    DWORD attributes = 0;
    if (!attributesOf(handle, attributes)) return Error(GetLastError());
    if (hasMark(attributes)) {
      // This store's own creation, or a store that was cut short.
      mark = {true, attributes & ~kUnfinishedEntry};
    } else if (setAttributes(handle, attributes | kUnfinishedEntry)) {
      DWORD now = 0;
      if (attributesOf(handle, now) && hasMark(now)) {
        mark = {true, attributes};
        // The mark on the disk before the cut (see os_posix.cc).
        LARGE_INTEGER size;
        if (GetFileSizeEx(handle, &size) && size.QuadPart > 0 && !FlushFileBuffers(handle)) {
          return Error(GetLastError());
        }
      }
    }
  }
  if (!SetEndOfFile(handle)) return Error(GetLastError());  // at offset 0: length zero
  return 0;
}

Error flushToDisk(File file) {
  if (GetFileType(handleOf(file)) != FILE_TYPE_DISK) return 0;
  return FlushFileBuffers(handleOf(file)) ? 0 : Error(GetLastError());
}

Error finishEntry(File file, const EntryMark& mark) {
  if (!mark.marked) return 0;
  return setAttributes(handleOf(file), mark.final) ? 0 : Error(GetLastError());
}

bool isUnfinished(File file) {
  DWORD attributes = 0;
  return GetFileType(handleOf(file)) == FILE_TYPE_DISK && attributesOf(handleOf(file), attributes) &&
         hasMark(attributes);
}

int64_t readSome(File file, void* buf, size_t n, Error& err) {
  DWORD got = 0;
  const DWORD want = DWORD(n < (size_t(1) << 30) ? n : size_t(1) << 30);
  if (ReadFile(handleOf(file), buf, want, &got, nullptr)) return got;
  const DWORD error = GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;  // the writer is gone
  err = Error(error);
  return -1;
}

int64_t writeSome(File file, const void* buf, size_t n, Error& err) {
  DWORD put = 0;
  const DWORD want = DWORD(n < (size_t(1) << 30) ? n : size_t(1) << 30);
  if (WriteFile(handleOf(file), buf, want, &put, nullptr)) return put;
  err = Error(GetLastError());
  return -1;
}

std::optional<int64_t> regularFileSize(File file) {
  LARGE_INTEGER size;
  if (GetFileType(handleOf(file)) != FILE_TYPE_DISK || !GetFileSizeEx(handleOf(file), &size)) {
    return std::nullopt;
  }
  return int64_t(size.QuadPart);
}

Error closeFile(File file) { return CloseHandle(handleOf(file)) ? 0 : Error(GetLastError()); }

PathKind pathKind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(toSystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::directory : PathKind::other;
}

Error makeDirectory(const std::string& path) {
  return CreateDirectoryW(toSystemPath(path).c_str(), nullptr) ? 0 : Error(GetLastError());
}

// A directory cannot be locked on Windows: LockFileEx on a directory's handle fails (Wine 8:
// ERROR_INVALID_HANDLE), and a lock file would break the rule that the cache directory holds
// nothing but cache files. The cache file's own sharing gives flock's guarantees instead: a
// store opens it with no sharing at all, from the moment it creates or truncates it until it
// closes it, and a look-up opens it denying writers; either waits while the other holds it
// (createFile). The lock only tells whether the directory is there.
File lockDirectory(const std::string& dir, bool, Error& err) {
  const DWORD attributes = GetFileAttributesW(toSystemPath(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    err = Error(GetLastError());
    return kNoFile;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    err = ERROR_DIRECTORY;
    return kNoFile;
  }
  return 0;
}

void unlockDirectory(File) {}

std::optional<Error> workingDirectory(std::string& dir) {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::vector<wchar_t> buffer(size + 1);
  const DWORD length = GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
  if (size == 0 || length == 0 || length >= buffer.size()) return Error(GetLastError());
  dir = toUtf8(buffer.data(), length);
  return std::nullopt;
}

// GetFullPathNameW of "X:" is the drive's working directory, which Windows keeps per drive
// (the working directory itself for the current drive).
std::optional<std::string> driveWorkingDirectory(char drive) {
  const wchar_t name[] = {wchar_t(drive), L':', L'\0'};
  const DWORD size = GetFullPathNameW(name, 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::vector<wchar_t> buffer(size + 1);
  const DWORD length = GetFullPathNameW(name, DWORD(buffer.size()), buffer.data(), nullptr);
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  return toUtf8(buffer.data(), length);
}

// A console shows characters, not bytes: the text goes there as UTF-16. A pipe or a file
// gets the bytes themselves.
void writeAll(Stream stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = toUtf16(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    Error err = 0;
    const int64_t n = writeSome(fileOf(handle), text.data(), text.size(), err);
    if (n < 0) return;  // nowhere left to report it
    text.remove_prefix(size_t(n));
  }
}

std::tm localTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

namespace {

// The C runtime's own parse of the command line into UTF-16 arguments: the argv that it
// gives a wmain, by the C runtime's rules of quotes and backslashes. A documented export
// of msvcrt.dll that MinGW's headers do not declare. Not CommandLineToArgvW: it would load
// SHELL32 and what SHELL32 needs, which costs a run about 100 ms under Wine.
struct StartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              StartupInfo* info);

}  // namespace

std::optional<std::string> argumentProblem(std::string_view argument) {
  const std::optional<char16_t> surrogate = unpairedSurrogate(argument);
  if (!surrogate) return std::nullopt;
  char code[8];
  std::snprintf(code, sizeof code, "%04X", unsigned(*surrogate));
  return std::string("the unpaired surrogate U+") + code + " is not valid UTF-16";
}

int runProgram(int (*program)(int, char**), int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo info{0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &info) != 0 || !wide) {
    return program(argc, argv);
  }
  std::vector<std::string> arguments;
  // An unpaired surrogate stays apart from every valid name (toUtf8); scanCommandLine refuses
  // an option's value that holds one (argumentProblem).
  for (int i = 0; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return program(count, pointers.data());
}

}  // namespace os
