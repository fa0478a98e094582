/*
 * Builds timestamped log lines and hands each message to the os layer in a single write.
 */
#include "log.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "os.h"

namespace {

std::string timestamp() {
  const std::tm local = os::localTime(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

}  // namespace

void logLine(std::string_view message) {
  std::string line = timestamp();
  line += message;
  // The timestamp ends with a space, so back() has a character to read even when the message is
  // empty.
  if (line.back() != '\n') line += '\n';
  os::writeAll(os::Stream::err, line);
}

void fatal(std::string_view message) {
#ifdef PIXFORGE_FUZZ
  throw FatalExit{std::string(message)};
#else
  logLine(message);
  // _Exit skips destructors and atexit handlers.
  std::_Exit(1);
#endif
}

void progress(std::string_view line) { os::writeAll(os::Stream::out, line); }

void writeStderr(std::string_view text) { os::writeAll(os::Stream::err, text); }
