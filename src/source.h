// The -image value: an explicit file path (made absolute) or a short name (looked up).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "os.h"
#include "size.h"

struct Source {
  std::string srcPath;   // the file the image stages open
  std::string baseName;  // the name the result is cached under
};

// True for a value with a slash, a backslash or a dot anywhere, and under Windows rules a
// colon too.
bool isFilePath(std::string_view value, os::PathStyle style = os::pathStyle());

// The last element of a path without its last extension ("/" or "\" for the root).
std::string baseNameOf(std::string_view absolutePath, os::PathStyle style = os::pathStyle());

// Sets dir to the working directory (os::workingDirectory). Returns the failure's text
// ("getwd: reason") when it cannot be determined.
std::optional<std::string> workingDirectory(std::string& dir);

// srcPath and baseName for the -image value; ends the process when a short name has no
// candidate or the working directory cannot be determined.
Source resolveSource(const std::string& imageArg, const resolution& res,
                     const std::string& imagesDir);
