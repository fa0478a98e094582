#include "source.h"

#include "fs.h"
#include "log.h"
#include "lookup.h"
#include "os.h"
#include "path.h"
#include "quote.h"

// Under Windows rules a colon makes a file path too: a value such as "C:logo" is the file
// "logo" in the working directory of drive C. As a short name it could name no file, since
// "images\C:logo.png" is a data stream of the file "images\C", not a file.
bool isFilePath(std::string_view value, PathStyle style) {
  const char* marks = style == PathStyle::windows ? "/\\.:" : "/\\.";
  return value.find_first_of(marks) != std::string_view::npos;
}

std::string baseNameOf(std::string_view absolutePath, PathStyle style) {
  std::string element = lastElement(absolutePath, style);
  if (element.size() == 1 && isPathSeparator(element[0], style)) return element;
  return element.substr(0, element.size() - extensionOf(element, style).size());
}

std::optional<std::string> workingDirectory(std::string& dir) {
  if (auto err = os::workingDirectory(dir)) return "getwd: " + errorReason(*err);
  return std::nullopt;
}

namespace {

std::string driveDirectory(char drive) {
  return os::driveWorkingDirectory(drive).value_or(std::string(1, drive) + ":\\");
}

}  // namespace

Source resolveSource(const std::string& imageArg, const resolution& res,
                     const std::string& imagesDir) {
  if (!isFilePath(imageArg)) return {findSourceImage(imageArg, res, imagesDir), imageArg};
  if (auto problem = pathProblem(imageArg)) {
    fatal("invalid image path " + quote(imageArg) + ": " + *problem);
  }

  std::string absolute;
  if (isAbsolutePath(imageArg)) {
    absolute = cleanPath(imageArg);
  } else {
    std::string cwd;
    if (auto failure = workingDirectory(cwd)) {
      fatal("invalid image path " + quote(imageArg) + ": " + *failure);
    }
    absolute = ::absolutePath(imageArg, cwd, driveDirectory);
  }
  return {absolute, baseNameOf(absolute)};
}
