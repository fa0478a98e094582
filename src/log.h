// The logger (timestamped lines on standard error, and the fatal exit) and progress lines.
#pragma once
#include <string_view>

// Writes "YYYY/MM/DD HH:MM:SS message" in local time to standard error, adding a line
// break unless the message ends with one.
void logLine(std::string_view message);

// Logs the message and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

#ifdef PIXFORGE_FUZZ
#include <string>

// Fuzz build only: fatal() throws this instead of ending the process, so that a fuzz target
// checks the message and goes on with the next input.
struct FatalExit {
  std::string message;
};
#endif

// Writes one progress line to standard output at once, in a single write.
void progress(std::string_view line);

// Writes text to standard error as it stands (usage listing, option errors).
void writeStderr(std::string_view text);
