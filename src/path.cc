/*
 * Cleans, joins and takes apart paths as text alone, under posix or Windows rules. The volume, a
 * drive or a share, is told apart first, and what follows it is handled the same way for both
 * styles, with isPathSeparator deciding which characters split it. cleanPath is the central step:
 * joinPath and absolutePath glue pieces together, doubled separators included, and leave the
 * tidying to it. The views that volumeOf and cleanElements return point into the caller's text, so
 * that text must outlive them.
 */
#include "path.h"

#include <vector>

namespace {

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isWindowsSeparator(char c) { return c == '/' || c == '\\'; }

// "\\server\share" (either separator, one or more between the parts), or "" when path does
// not begin with two separators, a server name, separators and a share name.
std::string_view uncVolume(std::string_view path) {
  // The shortest share has five characters, "\\a\b". A third separator right after the first two
  // leaves no server name, so "\\\a\b" is an ordinary rooted path.
  if (path.size() < 5 || !isWindowsSeparator(path[0]) || !isWindowsSeparator(path[1]) ||
      isWindowsSeparator(path[2])) {
    return {};
  }
  size_t pos = 2;
  while (pos < path.size() && !isWindowsSeparator(path[pos])) ++pos;
  while (pos < path.size() && isWindowsSeparator(path[pos])) ++pos;
  const size_t shareStart = pos;
  while (pos < path.size() && !isWindowsSeparator(path[pos])) ++pos;
  // Both "\\server" and "\\server\" end here, with no share name to read.
  if (pos == shareStart) return {};
  return path.substr(0, pos);
}

bool isDriveVolume(std::string_view volume) { return volume.size() == 2 && volume[1] == ':'; }

// The volume as a cleaned path writes it: a UNC share with backslashes only, one between
// server and share.
std::string normalisedVolume(std::string_view volume) {
  if (volume.empty() || isDriveVolume(volume)) return std::string(volume);
  std::string out = "\\\\";
  // The loops below need no bounds check: a volume that is neither empty nor a drive comes from
  // uncVolume, which guarantees a separator and a share name after the server.
  size_t pos = 2;
  while (!isWindowsSeparator(volume[pos])) out += volume[pos++];
  while (isWindowsSeparator(volume[pos])) ++pos;
  out += '\\';
  out += volume.substr(pos);
  return out;
}

// The element rules, on what follows the volume: `rooted` when the path starts at the root.
std::vector<std::string_view> cleanElements(std::string_view rest, bool rooted,
                                            PathStyle style) {
  std::vector<std::string_view> kept;
  size_t leadingDotDots = 0;  // ".." elements at the front of a relative path
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !isPathSeparator(rest[end], style)) ++end;
    std::string_view element = rest.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Only a named element can be taken back, not a kept "..". In "a/../../b" the first ".."
      // removes a, the second is kept and counted, and b follows: "../b". Right after a root there
      // is nothing to go up to, so the ".." is dropped.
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
  return uncVolume(path);
}

std::string cleanPath(std::string_view path, PathStyle style) {
  if (path.empty()) return ".";
  const std::string_view volume = volumeOf(path, style);
  const std::string_view rest = path.substr(volume.size());
  // A UNC share is rooted even with nothing after it; a drive only when a separator follows, so
  // "C:a" stays relative to the drive's own directory.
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
  // No element of a relative path is left: "a/.." becomes "." and "C:" becomes "C:.".
  if (out.size() == volume.size() && !rooted) out += '.';
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name, PathStyle style) {
  if (dir.empty()) return std::string(name);
  std::string joined(dir);
  // A separator after a bare drive would change the meaning: "C:" and "a" must give "C:a", not
  // "C:\a" at the root.
  if (!(dir.size() == 2 && isDriveVolume(volumeOf(dir, style)))) joined += separatorOf(style);
  joined += name;
  return cleanPath(joined, style);
}

std::string lastElement(std::string_view path, PathStyle style) {
  const size_t volume = volumeOf(path, style).size();
  path = path.substr(0, withoutTrailingSeparators(path, style));
  // What is left is a root, such as "/" or "C:\", whose separator is returned in the style's own
  // form.
  if (path.size() == volume + 1 && isPathSeparator(path.back(), style)) {
    return std::string(1, separatorOf(style));
  }
  size_t start = path.size();
  while (start > volume && !isPathSeparator(path[start - 1], style)) --start;
  return std::string(path.substr(start));
}

std::string extensionOf(std::string_view path, PathStyle style) {
  const size_t volume = volumeOf(path, style).size();
  // i is compared before it is decremented, so the scan runs from the last character down to the
  // first one after the volume. It stops at a separator: "a.b/c" has no extension.
  for (size_t i = path.size(); i-- > volume && !isPathSeparator(path[i], style);) {
    if (path[i] == '.') return std::string(path.substr(i));
  }
  return "";
}

std::string directoryOf(std::string_view path, PathStyle style) {
  const std::string_view volume = volumeOf(path, style);
  size_t separator = path.size();
  while (separator > volume.size() && !isPathSeparator(path[separator - 1], style)) --separator;
  if (separator == volume.size()) return std::string(volume) + ".";
  --separator;
  // The separator right after the volume is the root's and stays, so "C:\a" gives "C:\" and not
  // the drive-relative "C:".
  if (separator == volume.size()) return std::string(path.substr(0, separator + 1));
  return std::string(path.substr(0, separator));
}

bool isAbsolutePath(std::string_view path, PathStyle style) {
  const std::string_view volume = volumeOf(path, style);
  if (!volume.empty() && !isDriveVolume(volume)) return true;
  // Under Windows rules a leading separator alone is not enough: "\x" still depends on the working
  // directory's volume.
  return path.size() > volume.size() && isPathSeparator(path[volume.size()], style) &&
         (style == PathStyle::posix || !volume.empty());
}

std::optional<std::string> pathProblem(std::string_view path, PathStyle style) {
  if (style != PathStyle::windows) return std::nullopt;
  // The search starts past a drive's own colon: "C:x" passes, "C:x:y" is caught at index 3, and
  // "ab:c", which has no volume, at index 2.
  const size_t colon = path.find(':', isDriveVolume(volumeOf(path, style)) ? 2 : 0);
  if (colon == std::string_view::npos) return std::nullopt;
  return "a colon may only follow a drive letter at the start";
}

std::string absolutePath(std::string_view path, std::string_view workingDir,
                         const DriveDirectory& driveDirectory, PathStyle style) {
  if (isAbsolutePath(path, style)) return cleanPath(path, style);
  const std::string_view volume = volumeOf(path, style);
  std::string joined;
  if (isDriveVolume(volume)) {
    // "D:logo.png" with "D:\art" as the drive's directory becomes "D:\art\logo.png". This is the
    // one place that calls driveDirectory, so it must hold a function whenever drive-relative
    // paths can come in.
    joined = driveDirectory(volume[0]);
    joined += separatorOf(style);
    joined += path.substr(2);
  } else if (!path.empty() && isPathSeparator(path[0], style)) {
    joined = std::string(volumeOf(workingDir, style)) + std::string(path);
  } else {
    joined = std::string(workingDir) + separatorOf(style) + std::string(path);
  }
  return cleanPath(joined, style);
}
