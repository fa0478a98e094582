/*
 * Turns command-line arguments into option values by walking them against a table of OptionSpec.
 * The values come back in table order, so an index into the table is also an index into the
 * values, and toOptions relies on the same order to fill the fields of Options. The main tool has
 * two ways in: parseArguments hands the outcome back to its caller, while parseCommandLine goes
 * through scanCommandLine, which prints and exits on help or an error.
 */
#include "options.h"

#include <cstdlib>

#include "log.h"
#include "os.h"
#include "quote.h"
#include "size.h"

namespace {

// The values stay empty here, so a caller must look at kind before indexing them.
ArgumentScan scanError(std::string text) {
  ArgumentScan scan;
  scan.kind = ArgumentScan::Kind::kError;
  scan.error = std::move(text);
  return scan;
}

// The result points into the caller's table, not at a copy, because scanArguments works out the
// option's index from that address.
const OptionSpec* findOption(std::span<const OptionSpec> specs, std::string_view name) {
  for (const auto& spec : specs) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

}  // namespace

ArgumentScan scanArguments(std::span<const OptionSpec> specs,
                           const std::vector<std::string_view>& args) {
  ArgumentScan scan;
  // Every slot gets its default first, so an absent option needs no later step, and an option
  // given twice ends with its last value.
  for (const auto& spec : specs) scan.values.emplace_back(spec.defaultValue);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option or a lone "-" ends options
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends options and is dropped
    std::string_view name = arg.substr(dashes);
    // With the dashes cut off, "---size" leaves "-size" and "--=x" leaves "=x"; neither can be an
    // option name.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return scanError("bad flag syntax: " + std::string(arg));
    }
    std::string_view value;
    bool hasValue = false;
    // Only the first "=" splits: "-size=a=b" gives the value "a=b". "-size=" gives an empty value
    // but still sets hasValue, so the next argument is not consumed.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionSpec* spec = findOption(specs, name);
    if (!spec) {
      if (name == "h" || name == "help") {
        scan.kind = ArgumentScan::Kind::kHelp;
        return scan;
      }
      return scanError("flag provided but not defined: -" + std::string(name));
    }
    // A switch never takes the following argument: after a bare "-name", the next word is scanned
    // on its own.
    if (spec->isSwitch) {
      if (!hasValue) value = "true";
      if (value != "true" && value != "false") {
        std::string error = "invalid boolean value " + quote(value);
        error += " for -";
        error += name;
        return scanError(std::move(error));
      }
    } else if (!hasValue) {
      if (i + 1 >= args.size()) return scanError("flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like, so "-size -h" sets the size to "-h" and
      // asks for no help.
      value = args[++i];
    }
    scan.values[size_t(spec - specs.data())] = std::string(value);
  }
  return scan;
}

std::string usageListing(std::string_view program, std::span<const OptionSpec> specs) {
  std::string text = "Usage of " + std::string(program) + ":\n";
  for (const auto& spec : specs) {
    text += "  -";
    text += spec.name;
    if (!spec.isSwitch) {
      text += ' ';
      text += spec.placeholder;
    }
    text += "\n    \t";
    text += spec.help;
    if (!spec.defaultValue.empty()) {
      const bool quoted = spec.placeholder == "string";
      text += " (default " + (quoted ? quote(spec.defaultValue) : std::string(spec.defaultValue)) +
              ")";
    }
    text += '\n';
  }
  return text;
}

std::string_view sizeOptionHelp() {
  // OptionSpec keeps only a view of this text, so it must live as long as the table; a local
  // static also exists by the time kMainOptions, itself being initialised, calls for it.
  static const std::string help = "Resolution: WxH or target name (" + boardNames() + ")";
  return help;
}

std::string_view programName(int argc, char** argv, std::string_view fallback) {
  return argc > 0 ? std::string_view(argv[0]) : fallback;
}

// An option typed with an empty value, as in "-size=", counts as not given. The usage goes out
// first because fatal does not return.
void requireOption(std::string_view value, std::string_view usage, std::string_view message) {
  if (!value.empty()) return;
  writeStderr(usage);
  fatal(message);
}

std::vector<std::string> scanCommandLine(int argc, char** argv, std::span<const OptionSpec> specs,
                                         std::string_view fallback) {
  // With argc 0 both ends of the range are argv, giving an empty list; skipping one regardless
  // would put the start past the end.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ArgumentScan scan = scanArguments(specs, args);
  const std::string_view program = programName(argc, argv, fallback);
  switch (scan.kind) {
    case ArgumentScan::Kind::kValues:
      // A value the system could not be given as typed (on Windows one that is no UTF-16
      // text) ends the run before it names a file or a size: never read as another value.
      for (size_t i = 0; i < specs.size(); ++i) {
        if (auto problem = os::argumentProblem(scan.values[i])) {
          fatal("invalid -" + std::string(specs[i].name) + " value " + quote(scan.values[i]) +
                ": " + *problem);
        }
      }
      break;
    case ArgumentScan::Kind::kHelp:
      writeStderr(usageListing(program, specs));
      std::exit(0);
    case ArgumentScan::Kind::kError:
      writeStderr(scan.error + "\n" + usageListing(program, specs));
      std::exit(2);
  }
  return std::move(scan.values);
}

namespace {

// Pairs an option with the member of Options it fills, so the table row alone ties the two
// together.
struct MainOption {
  OptionSpec spec;
  std::string Options::*field;
};

// In ascending byte order of names, the order of the usage listing.
const MainOption kMainOptions[] = {
    {{"cache-dir", "Directory for cached .bin files", "cache"}, &Options::cacheDir},
    {{"image",
      "Image: file path (relative/absolute) or short name (zorvik, marendal, quenta, ...)", ""},
     &Options::image},
    {{"images-dir", "Directory with source images and predefined variants", "images"},
     &Options::imagesDir},
    {{"output", "Output .bin file path", "logo.bin"}, &Options::output},
    {{"size", sizeOptionHelp(), ""}, &Options::size},
};

// Copies the specs out of kMainOptions in the same order, since the scanner needs them contiguous.
// The static list keeps pointers and spans into it valid.
const std::vector<OptionSpec>& mainSpecs() {
  static const std::vector<OptionSpec> specs = [] {
    std::vector<OptionSpec> list;
    for (const auto& option : kMainOptions) list.push_back(option.spec);
    return list;
  }();
  return specs;
}

// Takes only the values of a successful scan of mainSpecs. Defaults arrive among them, so the
// table's defaults overwrite the initialisers in Options.
Options toOptions(const std::vector<std::string>& values) {
  Options options;
  for (size_t i = 0; i < values.size(); ++i) options.*kMainOptions[i].field = values[i];
  return options;
}

}  // namespace

ParseResult parseArguments(const std::vector<std::string_view>& args) {
  ArgumentScan scan = scanArguments(mainSpecs(), args);
  ParseResult result;
  switch (scan.kind) {
    case ArgumentScan::Kind::kValues:
      result.options = toOptions(scan.values);
      break;
    case ArgumentScan::Kind::kHelp:
      result.kind = ParseResult::Kind::kHelp;
      break;
    case ArgumentScan::Kind::kError:
      result.kind = ParseResult::Kind::kError;
      result.error = std::move(scan.error);
      break;
  }
  return result;
}

std::string usageText(std::string_view program) { return usageListing(program, mainSpecs()); }

// toOptions is reached only with a full set of values, as scanCommandLine does not return after
// help or an error.
Options parseCommandLine(int argc, char** argv) {
  return toOptions(scanCommandLine(argc, argv, mainSpecs(), "pixforge"));
}
