#include "log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    text.remove_prefix(size_t(n));
  }
}

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

}  // namespace

void logLine(std::string_view message) {
  std::string line = timestamp();
  line += message;
  if (line.back() != '\n') line += '\n';
  writeAll(STDERR_FILENO, line);
}

void fatal(std::string_view message) {
#ifdef PIXFORGE_FUZZ
  throw FatalExit{std::string(message)};
#else
  logLine(message);
  std::_Exit(1);
#endif
}

void progress(std::string_view line) { writeAll(STDOUT_FILENO, line); }

void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }
