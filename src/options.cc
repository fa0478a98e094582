#include "options.h"

#include <cstdlib>

#include "log.h"
#include "quote.h"

namespace {

struct OptionSpec {
  const char* name;
  std::string Options::*field;
  const char* help;
};

// In ascending byte order of names, the order of the usage listing.
const OptionSpec kOptions[] = {
    {"cache-dir", &Options::cacheDir, "Directory for cached .bin files"},
    {"image", &Options::image,
     "Image: file path (relative/absolute) or short name (zorvik, marendal, quenta, ...)"},
    {"images-dir", &Options::imagesDir, "Directory with source images and predefined variants"},
    {"output", &Options::output, "Output .bin file path"},
    {"size", &Options::size, "Resolution: WxH or target name (ravelon, tessaly, corvel, pellori)"},
};

const OptionSpec* findOption(std::string_view name) {
  for (const auto& spec : kOptions) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

ParseResult error(std::string text) {
  ParseResult result;
  result.kind = ParseResult::Kind::kError;
  result.error = std::move(text);
  return result;
}

}  // namespace

ParseResult parseArguments(const std::vector<std::string_view>& args) {
  ParseResult result;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option or a lone "-" ends options
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends options and is dropped
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return error("bad flag syntax: " + std::string(arg));
    }
    std::string_view value;
    bool hasValue = false;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionSpec* spec = findOption(name);
    if (!spec) {
      if (name == "h" || name == "help") {
        result.kind = ParseResult::Kind::kHelp;
        return result;
      }
      return error("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return error("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    result.options.*spec->field = std::string(value);
  }
  return result;
}

std::string usageText(std::string_view program) {
  const Options defaults;
  std::string text = "Usage of " + std::string(program) + ":\n";
  for (const auto& spec : kOptions) {
    text += "  -" + std::string(spec.name) + " string\n    \t" + spec.help;
    const std::string& fallback = defaults.*spec.field;
    if (!fallback.empty()) text += " (default " + quote(fallback) + ")";
    text += '\n';
  }
  return text;
}

Options parseCommandLine(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string_view program = argc > 0 ? argv[0] : "pixforge";
  ParseResult result = parseArguments(args);
  switch (result.kind) {
    case ParseResult::Kind::kOptions:
      break;
    case ParseResult::Kind::kHelp:
      writeStderr(usageText(program));
      std::exit(0);
    case ParseResult::Kind::kError:
      writeStderr(result.error + "\n" + usageText(program));
      std::exit(2);
  }
  return result.options;
}
