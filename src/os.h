// The operating system's calls, behind one interface: files, directories, the cache lock,
// the working directory, the standard streams, local time and the program's entry.
// os_posix.cc implements it for Linux, os_windows.cc for Windows; the build picks one.
// Paths are UTF-8 text on both; every failure is an error code of the system (errno on
// Linux, GetLastError() on Windows) that errorText turns into the system's reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace os {

// The path rules of the system (path.h): Linux's or Windows'.
enum class PathStyle { posix, windows };
PathStyle pathStyle();

// An error code of the system; 0 is no error.
using Error = int;

// The system's reason for an error: on Linux in lower case ("no such file or directory"),
// on Windows as the system words it ("The system cannot find the file specified.").
std::string errorText(Error err);

// True for the codes of a path that names nothing: a missing file, or a parent that is
// missing or no directory.
bool isMissingPath(Error err);
// The code of a path that names nothing (Linux: ENOENT).
Error noSuchFile();
// The code of a directory that cannot be made where something else stands (Linux: ENOTDIR;
// Windows: ERROR_ALREADY_EXISTS, as CreateDirectoryW says).
Error notADirectory();

// An open file, readable or writable: on Linux its file descriptor, on Windows its handle.
using File = intptr_t;
inline constexpr File kNoFile = -1;

// Opens path for reading (binary, not inherited by child processes); kNoFile and err set on
// failure.
File openForReading(const std::string& path, Error& err);

// ---- Writing a file in place ----
// An open that may wait for ever (a FIFO without a reader, a stuck network mount, a file
// that another process holds on Windows) must stay interruptible, while the creation and
// the cut must not be interrupted half-done (fs.cc holds the signals around them). So the
// open comes in steps: openExistingForWriting, with the signals free, which neither creates
// nor cuts; if nothing is there, createForWriting, held, which never waits; if either would
// have to wait (mustWait), waitToOpenForWriting, free again; then startWriting, held, which
// cuts the file.

// A cache entry carries a mark, outside its bytes, from before its first byte is cut or
// written until its data is on the disk: a look-up takes an entry with the mark for an
// unreadable one (isUnfinished). Linux: the owner's read bit off (an entry that a store
// created also has the sticky bit, which tells it from a file made unreadable by hand);
// Windows: the hidden and system attributes together.
enum class Written { output, entry };

// Opens what is at path for writing, neither creating nor cutting it, without waiting for
// a FIFO's reader: kNoFile with err (isMissingPath: nothing there; mustWait: a FIFO).
File openExistingForWriting(const std::string& path, Error& err);
// Creates path for writing, or opens what is there by now without cutting it: an output
// with 0644 before the umask (Linux), an entry already marked. Never waits: kNoFile with
// err, which mustWait tells when the open would have had to wait.
File createForWriting(const std::string& path, Written what, Error& err);
bool mustWait(Error err);
// Waits for the open that the calls above could not do now (`attempt` counts the waits so
// far). Linux: opens what is at path, neither creating nor cutting it, which waits for a
// FIFO's reader; `opened` with the file, or `failed` with err. Windows: waits 10 ms, then
// `tryAgain`, or `failed` (err the sharing violation) once ten seconds have gone.
enum class Waited { opened, tryAgain, failed };
Waited waitToOpenForWriting(const std::string& path, int attempt, File& file, Error& err);

// What startWriting found of an entry's mark, for finishEntry.
struct EntryMark {
  bool marked = false;  // the mark is on: a store that ends now leaves a miss
  uint32_t final = 0;   // the mode (Linux) or attributes (Windows) the complete entry gets
};
// Makes an opened file ready for its bytes: an entry marked, then a regular file cut to
// length zero in place (it keeps its permission bits and owner). A device or a pipe is left
// as it is. The failure, or 0. Where the mark cannot be set (a file system without such
// bits, another user's file), mark.marked stays false and the entry is written unmarked.
Error startWriting(File file, Written what, EntryMark& mark);
// Puts an entry's data on the disk (the failure is the write's), then takes its mark away.
Error flushToDisk(File file);
Error finishEntry(File file, const EntryMark& mark);
// True when an open file is an entry that carries the mark of an unfinished store.
bool isUnfinished(File file);

// Up to n bytes; 0 at end of file, -1 with err set on failure (interrupted calls are retried).
int64_t readSome(File file, void* buf, size_t n, Error& err);
// At least one of n bytes; -1 with err set on failure.
int64_t writeSome(File file, const void* buf, size_t n, Error& err);
// The size of a regular file; nullopt for what is none (a device, a pipe) or cannot be told.
std::optional<int64_t> regularFileSize(File file);
// Closes file; the failure of the close (a write that the system only reports now), or 0.
// (What a failed write leaves is removed by interrupt.h.)
Error closeFile(File file);

// What path names, following links: nothing (or nothing that can be told), a directory, or
// something else.
enum class PathKind { missing, directory, other };
PathKind pathKind(const std::string& path);
// Creates one directory (0755 before the umask on Linux); the failure, or 0.
Error makeDirectory(const std::string& path);

// Locks a directory: shared locks coexist, an exclusive one excludes every other; waits while
// a conflicting lock is held. Returns the lock to pass to unlockDirectory, or kNoFile with err.
// Windows cannot lock a directory: there the files' sharing guards a file being written (a
// file open for writing is open to nobody else, one open for reading to no writer, and the
// later open waits), and the lock only checks that the directory is there.
File lockDirectory(const std::string& dir, bool exclusive, Error& err);
void unlockDirectory(File lock);

// Sets dir to the working directory. On Linux $PWD when it is absolute and names ".", else
// the system's; on Windows the system's. The failure, or nullopt.
std::optional<Error> workingDirectory(std::string& dir);
// The working directory of a drive (Windows keeps one per drive); its root when it has none.
// Linux has no drives: nullopt.
std::optional<std::string> driveWorkingDirectory(char drive);

// Standard output and standard error, written as bytes, all of text or until a failure.
enum class Stream { out, err };
void writeAll(Stream stream, std::string_view text);

// The local time of t.
std::tm localTime(std::time_t t);

// Why an argument cannot be taken as it is, or nullopt. On Windows, where arguments are
// UTF-16, one with an unpaired surrogate is no text: the conversion for runProgram keeps it
// apart from every valid name, and here it is named ("the unpaired surrogate U+D800 is not
// valid UTF-16"). On Linux an argument is bytes, all of them usable: always nullopt.
std::optional<std::string> argumentProblem(std::string_view argument);

// Runs program with the command line as UTF-8 arguments. On Linux those are argc and argv;
// on Windows they come from the UTF-16 command line.
int runProgram(int (*program)(int, char**), int argc, char** argv);

}  // namespace os
