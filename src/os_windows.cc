// The system calls on Windows. Every path is UTF-8 inside the program and UTF-16 at the
// system (the "W" calls), so a path with any character works; every file is binary, and the
// standard streams take bytes as they are, "\n" never becoming "\r\n".
#include "os.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace os {

PathStyle pathStyle() { return PathStyle::windows; }

namespace {

std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

std::string toUtf8(const wchar_t* text, size_t size) {
  if (size == 0) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text, int(size), nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, int(size), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string toUtf8(const wchar_t* text) { return toUtf8(text, wcslen(text)); }

HANDLE handleOf(File file) { return reinterpret_cast<HANDLE>(file); }
File fileOf(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<File>(handle);
}

// A store holds its cache file open with no sharing while it writes, and a reader denies
// writers while it reads (see openForReading). Where the directory lock works the two never
// meet; where it does not, the later one waits here for the other's moment to pass, as a
// flock would make it wait, and fails only if the file stays taken.
HANDLE createFile(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags, Error& err) {
  const std::wstring wide = toWide(path);
  constexpr int kWaits = 1000;  // of 10 ms: ten seconds
  for (int wait = 0;; ++wait) {
    HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    err = Error(GetLastError());
    if (err != ERROR_SHARING_VIOLATION || wait == kWaits) return INVALID_HANDLE_VALUE;
    Sleep(10);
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
// What CreateDirectoryW says where a file stands.
Error notADirectory() { return ERROR_ALREADY_EXISTS; }

// Readers share with readers (and with a rename or a deletion), never with a writer.
File openForReading(const std::string& path, Error& err) {
  return fileOf(createFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, err));
}

// No sharing while the file is written: nobody reads it half-written. CREATE_ALWAYS cuts an
// existing file to length zero in place and keeps its attributes.
File openForWriting(const std::string& path, Error& err) {
  return fileOf(createFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, err));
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

void removeFile(const std::string& path) { DeleteFileW(toWide(path).c_str()); }

PathKind pathKind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::directory : PathKind::other;
}

Error makeDirectory(const std::string& path) {
  return CreateDirectoryW(toWide(path).c_str(), nullptr) ? 0 : Error(GetLastError());
}

// LockFileEx over every byte of the open directory: shared and exclusive locks as flock's,
// waiting for a conflicting one. Closing the handle releases it.
File lockDirectory(const std::string& dir, bool exclusive, Error& err) {
  HANDLE handle = createFile(dir, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, err);
  if (handle == INVALID_HANDLE_VALUE) return kNoFile;
  OVERLAPPED whole{};
  if (!LockFileEx(handle, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &whole)) {
    err = Error(GetLastError());
    CloseHandle(handle);
    return kNoFile;
  }
  return fileOf(handle);
}

void unlockDirectory(File lock) { CloseHandle(handleOf(lock)); }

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
    const std::wstring wide = toWide(text);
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

// Ctrl-C, Ctrl-Break and the console's close end the process at once, as the signals do on
// Linux, except while interrupts are held: then the handler, which Windows runs on a thread
// of its own, waits until they are released.
SRWLOCK interruptLock = SRWLOCK_INIT;
CONDITION_VARIABLE interruptsReleased = CONDITION_VARIABLE_INIT;
bool holding = false;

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
  AcquireSRWLockExclusive(&interruptLock);
  while (holding) SleepConditionVariableSRW(&interruptsReleased, &interruptLock, INFINITE, 0);
  // Ended like a Ctrl-C's default handler ends a program, without running its exit code
  // beside the main thread.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  ReleaseSRWLockExclusive(&interruptLock);
  return TRUE;
}

}  // namespace

void holdInterrupts() {
  AcquireSRWLockExclusive(&interruptLock);
  holding = true;
  ReleaseSRWLockExclusive(&interruptLock);
}

void releaseInterrupts() {
  AcquireSRWLockExclusive(&interruptLock);
  holding = false;
  ReleaseSRWLockExclusive(&interruptLock);
  WakeAllConditionVariable(&interruptsReleased);
}

int runProgram(int (*program)(int, char**), int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return program(argc, argv);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  return program(count, pointers.data());
}

}  // namespace os
