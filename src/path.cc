/*
 * Takes paths apart and rebuilds them as text, for either path style, without asking the system
 * anything. volumeOf splits off the front that names a drive, share or device, and is empty in the
 * POSIX style; the other functions then apply their rules to what follows it. cleanPath is the
 * common last step: joinPath and absolutePath glue strings together loosely and rely on it to
 * collapse doubled separators and resolve dots. The volume and element helpers return views into
 * their argument, so the caller's text must outlive them.
 */
#include "path.h"

#include <vector>

namespace {

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isWindowsSeparator(char c) { return c == '/' || c == '\\'; }

// "\\server\share" (either separator, one or more between the parts), or "" when path does
// not begin with two separators, a server name, separators and a share name.
std::string_view uncVolume(std::string_view path) {
  // The shortest match, "\\a\b", has five characters. A third separator in a row leaves no server
  // name.
  if (path.size() < 5 || !isWindowsSeparator(path[0]) || !isWindowsSeparator(path[1]) ||
      isWindowsSeparator(path[2])) {
    return {};
  }
  size_t pos = 2;
  while (pos < path.size() && !isWindowsSeparator(path[pos])) ++pos;
  while (pos < path.size() && isWindowsSeparator(path[pos])) ++pos;
  const size_t shareStart = pos;
  while (pos < path.size() && !isWindowsSeparator(path[pos])) ++pos;
  // "\\server\" names no share, so it has no volume and cleanPath treats it as a plain rooted
  // path, "\server".
  if (pos == shareStart) return {};
  return path.substr(0, pos);
}

// The end of the element that starts at pos.
size_t elementEnd(std::string_view path, size_t pos) {
  while (pos < path.size() && !isWindowsSeparator(path[pos])) ++pos;
  return pos;
}

// A device path's volume: "\\?\" or "\\.\" (either separator) and the element after it
// ("\\?\C:", "\\.\C:", "\\?\Volume{...}"), or after "UNC" the server and share as well
// ("\\?\UNC\server\share"); "" for any other path.
std::string_view deviceVolume(std::string_view path) {
  if (path.size() < 5 || !isWindowsSeparator(path[0]) || !isWindowsSeparator(path[1]) ||
      (path[2] != '?' && path[2] != '.') || !isWindowsSeparator(path[3]) ||
      isWindowsSeparator(path[4])) {
    return {};
  }
  size_t pos = elementEnd(path, 4);
  const std::string_view element = path.substr(4, pos - 4);
  // Setting bit 0x20 folds an ASCII capital to lower case, so "unc" and "UNC" both match.
  const bool unc = element.size() == 3 && (element[0] | 0x20) == 'u' &&
                   (element[1] | 0x20) == 'n' && (element[2] | 0x20) == 'c';
  // UNC, separators, the server, separators, the share.
  for (int part = 0; unc && part < 2 && pos < path.size(); ++part) {
    size_t next = pos;
    while (next < path.size() && isWindowsSeparator(path[next])) ++next;
    // Separators with nothing after them stay outside the volume: "\\?\UNC\server\" gives
    // "\\?\UNC\server".
    if (next == path.size()) break;
    pos = elementEnd(path, next);
  }
  return path.substr(0, pos);
}

// "C:" after a device path's prefix: the drive letter's colon that may stand there.
bool isDeviceDrive(std::string_view volume) {
  return volume.size() == 6 && isDriveLetter(volume[4]) && volume[5] == ':';
}

// The colon test is enough for what volumeOf returns: its other volumes have at least five
// characters.
bool isDriveVolume(std::string_view volume) { return volume.size() == 2 && volume[1] == ':'; }

// The volume as a cleaned path writes it: a UNC share or a device path with backslashes only,
// one between its parts.
std::string normalisedVolume(std::string_view volume) {
  if (volume.empty() || isDriveVolume(volume)) return std::string(volume);
  std::string out = "\\\\";
  for (size_t pos = 2; pos < volume.size();) {
    if (isWindowsSeparator(volume[pos])) {
      out += '\\';
      while (pos < volume.size() && isWindowsSeparator(volume[pos])) ++pos;
    } else {
      out += volume[pos++];
    }
  }
  return out;
}

// The element rules, on what follows the volume: `rooted` when the path starts at the root.
std::vector<std::string_view> cleanElements(std::string_view rest, bool rooted,
                                            PathStyle style) {
  std::vector<std::string_view> kept;
  // Elements up to this count can't be cancelled by a later "..". In the relative "a/../../b", "a"
  // is popped, the second ".." is kept and counted, and the result is "../b". In a rooted path the
  // count stays 0 and a ".." with nothing to pop is dropped, so "/../a" becomes "/a".
  size_t leadingDotDots = 0;  // ".." elements at the front of a relative path
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !isPathSeparator(rest[end], style)) ++end;
    std::string_view element = rest.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (kept.size() > leadingDotDots) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
        ++leadingDotDots;
      }
      continue;
    }
    kept.push_back(element);
  }
  return kept;
}

char separatorOf(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

// The length of path once separators at its end are gone, keeping a root's own separator.
size_t withoutTrailingSeparators(std::string_view path, PathStyle style) {
  const size_t volume = volumeOf(path, style).size();
  // Stopping one character after the volume turns "C:\\\" into "C:\" and not into "C:", which
  // would mean the drive's working directory.
  size_t end = path.size();
  while (end > volume + 1 && isPathSeparator(path[end - 1], style)) --end;
  return end;
}

}  // namespace

bool isPathSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

std::string_view volumeOf(std::string_view path, PathStyle style) {
  if (style != PathStyle::windows) return {};
  if (path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0])) return path.substr(0, 2);
  // Must come before uncVolume, which would read "\\?\UNC\server\share" as server "?" and share
  // "UNC" and cut the volume short.
  if (const std::string_view device = deviceVolume(path); !device.empty()) return device;
  return uncVolume(path);
}

std::string cleanPath(std::string_view path, PathStyle style) {
  if (path.empty()) return ".";
  const std::string_view volume = volumeOf(path, style);
  const std::string_view rest = path.substr(volume.size());
  // A share or device volume counts as rooted even with nothing after it, so "\\server\share"
  // gains a final backslash. A drive alone doesn't: "C:a" is relative to that drive's working
  // directory.
  const bool rooted = (!volume.empty() && !isDriveVolume(volume)) ||
                      (!rest.empty() && isPathSeparator(rest[0], style));
  const std::vector<std::string_view> kept = cleanElements(rest, rooted, style);
  const char separator = separatorOf(style);
  std::string out = normalisedVolume(volume);
  if (rooted) out += separator;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += separator;
    out += kept[i];
  }
  // Nothing was added after the volume: "a/.." becomes "." and "C:" becomes "C:.". Comparing sizes
  // works because a volume that isn't rooted is empty or a drive, and normalisedVolume copies both
  // unchanged.
  if (out.size() == volume.size() && !rooted) out += '.';
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name, PathStyle style) {
  if (dir.empty()) return std::string(name);
  std::string joined(dir);
  // A separator after a bare "C:" would turn the drive's working directory into its root: "C:" and
  // "a" must give "C:a".
  if (!(dir.size() == 2 && isDriveVolume(volumeOf(dir, style)))) joined += separatorOf(style);
  joined += name;
  return cleanPath(joined, style);
}

std::string lastElement(std::string_view path, PathStyle style) {
  const size_t volume = volumeOf(path, style).size();
  path = path.substr(0, withoutTrailingSeparators(path, style));
  // What is left is a root, whose last element is its separator: "C:\" gives "\".
  if (path.size() == volume + 1 && isPathSeparator(path.back(), style)) {
    return std::string(1, separatorOf(style));
  }
  size_t start = path.size();
  while (start > volume && !isPathSeparator(path[start - 1], style)) --start;
  return std::string(path.substr(start));
}

std::string extensionOf(std::string_view path, PathStyle style) {
  const size_t volume = volumeOf(path, style).size();
  // Scans back from the end and stops at a separator, so a dot in a directory name doesn't count:
  // "a.b/c" gives "". The last dot wins, as in "a.tar.gz" giving ".gz", and a leading one counts
  // too: ".x" is all extension.
  for (size_t i = path.size(); i-- > volume && !isPathSeparator(path[i], style);) {
    if (path[i] == '.') return std::string(path.substr(i));
  }
  return "";
}

std::string directoryOf(std::string_view path, PathStyle style) {
  const std::string_view volume = volumeOf(path, style);
  size_t separator = path.size();
  while (separator > volume.size() && !isPathSeparator(path[separator - 1], style)) --separator;
  // No separator follows the volume, so the directory is the current one: "a" gives "." and "C:a"
  // gives "C:.".
  if (separator == volume.size()) return std::string(volume) + ".";
  --separator;
  // The separator right after the volume is the root's and stays: "C:\a" gives "C:\", while
  // "C:\a\b" gives "C:\a".
  if (separator == volume.size()) return std::string(path.substr(0, separator + 1));
  return std::string(path.substr(0, separator));
}

bool isAbsolutePath(std::string_view path, PathStyle style) {
  const std::string_view volume = volumeOf(path, style);
  if (!volume.empty() && !isDriveVolume(volume)) return true;
  // On Windows "\a" isn't absolute, since it depends on the current drive.
  return path.size() > volume.size() && isPathSeparator(path[volume.size()], style) &&
         (style == PathStyle::posix || !volume.empty());
}

std::optional<std::string> pathProblem(std::string_view path, PathStyle style) {
  if (style != PathStyle::windows) return std::nullopt;
  const std::string_view volume = volumeOf(path, style);
  const bool drive = isDriveVolume(volume) || isDeviceDrive(volume);
  // The search skips the volume only when its colon belongs to a drive, as in "C:\x" or
  // "\\?\C:\x"; a colon inside a share name is still found.
  const size_t colon = path.find(':', drive ? volume.size() : 0);
  if (colon == std::string_view::npos) return std::nullopt;
  return "a colon may only follow a drive letter at the start";
}

std::string absolutePath(std::string_view path, std::string_view workingDir,
                         const DriveDirectory& driveDirectory, PathStyle style) {
  if (isAbsolutePath(path, style)) return cleanPath(path, style);
  const std::string_view volume = volumeOf(path, style);
  std::string joined;
  // With "C:\work" from driveDirectory, "C:a" becomes "C:\work\a".
  if (isDriveVolume(volume)) {
    joined = driveDirectory(volume[0]);
    joined += separatorOf(style);
    joined += path.substr(2);
  } else if (!path.empty() && isPathSeparator(path[0], style)) {
    // A rooted path without a volume borrows the working directory's: "\a" under "C:\w" becomes
    // "C:\a".
    joined = std::string(volumeOf(workingDir, style)) + std::string(path);
  } else {
    joined = std::string(workingDir) + separatorOf(style) + std::string(path);
  }
  return cleanPath(joined, style);
}

bool namesDevice(std::string_view fileName, PathStyle style) {
  if (style != PathStyle::windows) return false;
  // An extension or trailing spaces don't hide a device name: "nul .txt" is reduced to "nul". The
  // argument must be a single element, as directories aren't stripped.
  std::string_view base = fileName.substr(0, fileName.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  // 1 to 9, or the superscript digits one, two and three (U+00B9, U+00B2, U+00B3).
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
         number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

// Builds the "\\?\" form, which Windows takes literally, so backslashes and the trimming of
// trailing dots and spaces have to be settled here. No value means the path should be used as it
// stands. "." and ".." are copied, not resolved, so the path should be cleaned beforehand.
std::optional<std::string> verbatimPath(std::string_view fullPath) {
  constexpr PathStyle style = PathStyle::windows;
  if (!deviceVolume(fullPath).empty()) return std::nullopt;
  const std::string_view volume = volumeOf(fullPath, style);
  const bool drive = isDriveVolume(volume);
  if (volume.empty() || (drive && !isAbsolutePath(fullPath, style))) return std::nullopt;
  std::string out = drive ? "\\\\?\\" + std::string(volume)
                          : "\\\\?\\UNC\\" + normalisedVolume(volume).substr(2);
  bool trimmed = false;
  bool anyElement = false;
  size_t pos = volume.size();
  while (pos < fullPath.size()) {
    const size_t end = elementEnd(fullPath, pos);
    std::string_view element = fullPath.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty()) continue;
    if (element != "." && element != "..") {
      // "dir. " becomes "dir"; an element of nothing but dots and spaces, such as "...", vanishes,
      // yet still marks the path as trimmed.
      const size_t kept = element.find_last_not_of(". ");
      const std::string_view rest =
          kept == std::string_view::npos ? std::string_view() : element.substr(0, kept + 1);
      trimmed = trimmed || rest.size() != element.size();
      element = rest;
      if (element.empty()) continue;
    }
    out += '\\';
    out += element;
    anyElement = true;
  }
  // Without the backslash, "\\?\C:" would name the drive's device and not its root directory.
  if (!anyElement) out += '\\';
  // A trimmed path is returned in the new form whatever its length. The size counts bytes, which
  // for UTF-8 is never less than the UTF-16 length.
  if (!trimmed && fullPath.size() < kLongPathFrom) return std::nullopt;
  return out;
}
