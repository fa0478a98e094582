#include "source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fs.h"
#include "log.h"
#include "lookup.h"
#include "path.h"
#include "quote.h"

bool isFilePath(std::string_view value) {
  return value.find_first_of("/\\.") != std::string_view::npos;
}

std::string baseNameOf(std::string_view absolutePath) {
  std::string element = lastElement(absolutePath);
  if (element == "/") return element;
  return element.substr(0, element.size() - extensionOf(element).size());
}

namespace {

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::optional<std::string> workingDirectory(std::string& dir) {
  const char* pwd = std::getenv("PWD");
  if (pwd && pwd[0] == '/' && sameFile(pwd, ".")) {
    dir = pwd;
    return std::nullopt;
  }
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return "getwd: " + errorReason(errno);
  dir = cwd;
  std::free(cwd);
  return std::nullopt;
}

Source resolveSource(const std::string& imageArg, const resolution& res,
                     const std::string& imagesDir) {
  if (!isFilePath(imageArg)) return {findSourceImage(imageArg, res, imagesDir), imageArg};

  std::string absolute;
  if (imageArg[0] == '/') {
    absolute = cleanPath(imageArg);
  } else {
    std::string cwd;
    if (auto failure = workingDirectory(cwd)) {
      fatal("invalid image path " + quote(imageArg) + ": " + *failure);
    }
    absolute = cleanPath(cwd + "/" + imageArg);
  }
  return {absolute, baseNameOf(absolute)};
}
