// The command line: text options with one or two dashes, and the usage listing. The
// reading itself is table-driven, so each program of the project states only its options.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One option as the reader and the usage listing see it.
struct OptionSpec {
  std::string_view name;  // without dashes
  std::string_view help;
  std::string_view defaultValue;  // empty: no "(default ...)" in the listing
  // The placeholder word of the listing. A "string" option shows its default quoted;
  // any other (an "int") shows it bare. The reader takes every value as text either way.
  std::string_view placeholder = "string";
  // A switch takes no value: present, it reads as "true" ("-name=false" turns it off again),
  // and the listing shows no placeholder.
  bool isSwitch = false;
};

// The outcome of reading arguments against a table of options.
struct ArgumentScan {
  enum class Kind { kValues, kHelp, kError } kind = Kind::kValues;
  std::vector<std::string> values;  // one per spec, in table order; the default when absent
  std::string error;                // for kError: "flag provided but not defined: -x" and the like
};

// Reads the arguments after the invocation name; stops at "--", "-" or a non-option.
// -h and -help ask for help unless the table defines those names itself.
ArgumentScan scanArguments(std::span<const OptionSpec> specs,
                           const std::vector<std::string_view>& args);

// "Usage of PROGRAM:" and one entry per option; specs must be in byte order of names.
std::string usageListing(std::string_view program, std::span<const OptionSpec> specs);

// scanArguments for a real command line: prints the usage listing and exits with status 0
// after -h or -help, or the error and the usage listing with status 2 after an option error.
// `fallback` names the program in the listing when the command line is empty.
std::vector<std::string> scanCommandLine(int argc, char** argv, std::span<const OptionSpec> specs,
                                         std::string_view fallback);

// The invocation name as typed, or `fallback` for an empty command line.
std::string_view programName(int argc, char** argv, std::string_view fallback);

// An option that must be given: when `value` is empty, writes the usage listing `usage`
// to standard error and ends the process with `message` as its fatal log line.
void requireOption(std::string_view value, std::string_view usage, std::string_view message);

// The help of both programs' -size option, naming the boards:
// "Resolution: WxH or target name (ravelon, tessaly, corvel, pellori)".
std::string_view sizeOptionHelp();

// The main tool's five options.
struct Options {
  std::string size;
  std::string image;
  std::string output = "logo.bin";
  std::string imagesDir = "images";
  std::string cacheDir = "cache";
};

// The outcome of reading the main tool's arguments: options, a request for help, or an error.
struct ParseResult {
  enum class Kind { kOptions, kHelp, kError } kind = Kind::kOptions;
  Options options;
  std::string error;  // for kError: "flag provided but not defined: -x" and the like
};

// Reads the main tool's arguments after the invocation name.
ParseResult parseArguments(const std::vector<std::string_view>& args);

// The main tool's usage listing: "Usage of PROGRAM:" and five entries (eleven lines).
std::string usageText(std::string_view program);

// parseArguments for a real command line, exiting as scanCommandLine does.
Options parseCommandLine(int argc, char** argv);
