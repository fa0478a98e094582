// The command line: five text options with one or two dashes, and the usage listing.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct Options {
  std::string size;
  std::string image;
  std::string output = "logo.bin";
  std::string imagesDir = "images";
  std::string cacheDir = "cache";
};

// The outcome of reading the arguments: options, a request for help, or an error text.
struct ParseResult {
  enum class Kind { kOptions, kHelp, kError } kind = Kind::kOptions;
  Options options;
  std::string error;  // for kError: "flag provided but not defined: -x" and the like
};

// Reads the arguments after the invocation name; stops at "--", "-" or a non-option.
ParseResult parseArguments(const std::vector<std::string_view>& args);

// "Usage of PROGRAM:" and one entry per option in byte order of names (eleven lines).
std::string usageText(std::string_view program);

// parseArguments for a real command line: prints the usage listing and exits with status 0
// after -h or -help, or the error and the usage listing with status 2 after an option error.
Options parseCommandLine(int argc, char** argv);
