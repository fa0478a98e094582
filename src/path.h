// Lexical path handling: nothing touches the file system. Two sets of rules, chosen by a
// PathStyle that defaults to the system the program runs on:
//   posix    only "/" separates elements; a backslash or a colon is an ordinary character.
//   windows  "\" and "/" both separate; a path may begin with a volume, a drive ("C:"), a
//            UNC share ("\\server\share") or a device path's ("\\?\C:", "\\.\C:",
//            "\\?\UNC\server\share"), which cleaning keeps; cleaned paths use "\".
// The element rules are the same for both (see cleanPath).
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os.h"

using os::PathStyle;

// True for a character that separates elements.
bool isPathSeparator(char c, PathStyle style = os::pathStyle());

// The volume at the front of path: "C:" (letter as typed), "\\server\share" (as typed), a
// device path's prefix and the element after it ("\\?\C:", "\\.\C:"; after "UNC" the
// server and share too, "\\?\UNC\server\share"), or "" (always under posix rules).
std::string_view volumeOf(std::string_view path, PathStyle style = os::pathStyle());

// Runs of separators become one, "." elements go, ".." removes the element before it (and
// stays at the front of a relative path, goes right after the root), no trailing separator
// but the root's. The empty path cleans to ".". Under windows rules the volume stays in
// front, a UNC share is always rooted ("\\server\share\" is its root) and a drive-relative
// path with no element left cleans to "C:.".
std::string cleanPath(std::string_view path, PathStyle style = os::pathStyle());

// dir, a separator and name, cleaned; an empty dir gives name alone (a file in the working
// directory), a bare drive "C:" gives "C:name" (in that drive's working directory).
std::string joinPath(std::string_view dir, std::string_view name,
                     PathStyle style = os::pathStyle());

// The last element of a path, never its volume ("/" or "\" for a root).
std::string lastElement(std::string_view path, PathStyle style = os::pathStyle());

// Everything from the last dot of the last element on ("" when it has no dot).
std::string extensionOf(std::string_view path, PathStyle style = os::pathStyle());

// The directory that holds path: what precedes its last separator (the root itself for an
// element right below it), "." for a bare name ("C:." for a drive-relative one).
std::string directoryOf(std::string_view path, PathStyle style = os::pathStyle());

// True when path names the same file whatever the working directory: it begins with "/"
// (posix), or with a drive and a separator or a UNC share (windows).
bool isAbsolutePath(std::string_view path, PathStyle style = os::pathStyle());

// Why a file path cannot name a file under these rules, or nullopt. Under windows rules a
// colon anywhere but right after a leading drive letter ("C:", "\\?\C:") names an alternate
// data stream, not a file. Under posix rules every path can.
std::optional<std::string> pathProblem(std::string_view path, PathStyle style = os::pathStyle());

// The working directory of a drive, absolute, given its letter as typed.
using DriveDirectory = std::function<std::string(char drive)>;

// The absolute, cleaned form of a path against workingDir (absolute). Under windows rules a
// path rooted without a volume ("\logo.png") takes workingDir's volume, and a drive-relative
// one ("C:logo.png") the drive's own working directory from driveDirectory.
std::string absolutePath(std::string_view path, std::string_view workingDir,
                         const DriveDirectory& driveDirectory, PathStyle style = os::pathStyle());

// True when Windows takes a file name for a device, in whatever directory it stands: CON,
// PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (and COM or LPT with a superscript 1, 2 or 3),
// in any letter case, with blanks after the name and any extension or colon part. Never
// under posix rules, where such names are files like any other.
bool namesDevice(std::string_view fileName, PathStyle style = os::pathStyle());

// From this length on (in bytes, never fewer than Windows counts in UTF-16) a full path goes
// to Windows in its "\\?\" form: below it the system's limit of 260 characters, less the
// 12 that a directory must leave for its files' names, holds every path.
inline constexpr size_t kLongPathFrom = 248;

// The form in which a Windows program hands a full path (absolute and normalised, as
// GetFullPathNameW gives it: "C:\x\y", "\\server\share\x") to the system so that it names what
// the program means: "\\?\C:\x\y" or "\\?\UNC\server\share\x", under which Windows takes
// the path as it is, beyond 260 characters too, with the dots and blanks at the end of each
// element dropped (Windows drops them itself only from a path's last element, so that
// "cache \x.bin" would name a directory that no call can make). nullopt when the path can go
// as it was given: a device path ("\\.\nul", "\\?\..."), something not absolute, or a
// path shorter than kLongPathFrom whose elements need no such change.
std::optional<std::string> verbatimPath(std::string_view fullPath);
