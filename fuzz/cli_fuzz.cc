// The command line: random argument vectors (the input split at NUL bytes) through the
// option parser, the size parser and the classification of the -image value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "options.h"
#include "path.h"
#include "quote.h"
#include "size.h"
#include "source.h"

namespace {

// Feeds one input to the option parser as an argument vector and tests the outcome against
// properties instead of expected outputs. An error must fit the arguments that caused it, while
// accepted options must survive being written out and parsed again. The size and image values then
// go through their own parsers, once as the options hold them and once straight from the first
// argument. A broken property aborts the process through FUZZ_CHECK, so the checks return nothing.
constexpr std::string_view kNames[] = {"size", "image", "output", "images-dir", "cache-dir"};

// Compares field by field, so a field added to Options goes unchecked until it is added here and
// to checkRoundTrip.
bool sameOptions(const Options& a, const Options& b) {
  return a.size == b.size && a.image == b.image && a.output == b.output &&
         a.imagesDir == b.imagesDir && a.cacheDir == b.cacheDir;
}

std::string describe(const std::vector<std::string_view>& args) {
  std::string text = "args:";
  for (std::string_view arg : args) text += " " + quote(arg);
  return text;
}

// The name of an option argument, without its dashes and "=" part ("" for a non-option).
std::string_view optionName(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return "";
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  // The search starts at 1, so a leading "=" stays in the name: "--size=3" gives "size", but "-=x"
  // gives "=x". A bare "--" gives "".
  return arg.substr(0, arg.find('=', 1));
}

bool anyArgNamed(const std::vector<std::string_view>& args, std::string_view name) {
  return std::any_of(args.begin(), args.end(),
                     [&](std::string_view arg) { return optionName(arg) == name; });
}

// Accepts three error forms, told apart by their opening text, and ties the rest of each text back
// to the arguments. A new kind of parser error fails the last branch until it is added here.
void checkError(const std::vector<std::string_view>& args, const std::string& error) {
  const std::string context = describe(args) + " error " + quote(error);
  constexpr std::string_view kSyntax = "bad flag syntax: ";
  constexpr std::string_view kUndefined = "flag provided but not defined: -";
  constexpr std::string_view kNeedsValue = "flag needs an argument: -";
  if (startsWith(error, kSyntax)) {
    const std::string_view arg = std::string_view(error).substr(kSyntax.size());
    FUZZ_CHECK(std::find(args.begin(), args.end(), arg) != args.end(), context);
  } else if (startsWith(error, kUndefined)) {
    const std::string_view name = std::string_view(error).substr(kUndefined.size());
    FUZZ_CHECK(!name.empty() && anyArgNamed(args, name), context);
    FUZZ_CHECK(std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames), context);
    // These two names must end in kHelp, never in an undefined-flag error, though kNames does not
    // list them.
    FUZZ_CHECK(name != "h" && name != "help", context);
  } else {
    FUZZ_CHECK(startsWith(error, kNeedsValue), context);
    const std::string_view name = std::string_view(error).substr(kNeedsValue.size());
    FUZZ_CHECK(std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames), context);
    // A value can be lacking only when the option is the last argument and has no "=" part.
    FUZZ_CHECK(args.back() == "-" + std::string(name) || args.back() == "--" + std::string(name),
               context);
  }
}

// Options written back as "--name=value" read the same: values holding "=", dashes or
// nothing at all survive the parser.
void checkRoundTrip(const std::vector<std::string_view>& args, const Options& options) {
  const Options defaults;
  std::vector<std::string> canonical;
  auto add = [&](std::string_view name, const std::string& value) {
    canonical.push_back("--" + std::string(name) + "=" + value);
  };
  add("size", options.size);
  add("image", options.image);
  add("output", options.output);
  add("images-dir", options.imagesDir);
  add("cache-dir", options.cacheDir);
  // The views point into the strings of canonical, so they are taken only after the last add: a
  // growing vector would move the strings and leave earlier views dangling.
  const std::vector<std::string_view> views(canonical.begin(), canonical.end());
  const ParseResult again = parseArguments(views);
  FUZZ_CHECK(again.kind == ParseResult::Kind::kOptions && sameOptions(again.options, options),
             describe(args) + " re-encoded as " + describe(views));
}

void checkParse(const std::vector<std::string_view>& args) {
  const ParseResult result = parseArguments(args);
  switch (result.kind) {
    case ParseResult::Kind::kError:
      checkError(args, result.error);
      break;
    case ParseResult::Kind::kHelp:
      // The name may stand at any position, so this shows only that help was not reported without
      // cause.
      FUZZ_CHECK(anyArgNamed(args, "h") || anyArgNamed(args, "help"), describe(args));
      break;
    case ParseResult::Kind::kOptions:
      checkRoundTrip(args, result.options);
      break;
  }
  // Words after the options are ignored, whatever they hold; only a missing value at the
  // end changes by what follows.
  if (result.kind == ParseResult::Kind::kError && startsWith(result.error, "flag needs")) return;
  std::vector<std::string_view> longer = args;
  // "word" must come first: it ends the options, so the undefined flag behind it is not read as
  // one.
  longer.insert(longer.end(), {"word", "-undefined", "--"});
  const ParseResult extended = parseArguments(longer);
  FUZZ_CHECK(extended.kind == result.kind && extended.error == result.error &&
                 sameOptions(extended.options, result.options),
             describe(longer));
}

void checkSize(std::string_view s) {
  try {
    const resolution res = parseSize(s);
    const std::string text = res.String();
    const std::string context = "size " + quote(s) + " resolved to " + text;
    FUZZ_CHECK(res.width > 0 && res.height > 0, context);
    // Neither number may start with a zero. In "320x240" the x is at 3, so the second test reads
    // text[4], the "2".
    FUZZ_CHECK(text[0] != '0' && text[text.find('x') + 1] != '0', context);
    FUZZ_CHECK(text.find_first_not_of("0123456789x") == std::string::npos, context);
    // The printed form is itself a valid size, so a target name resolved to numbers must parse
    // back to the same resolution.
    FUZZ_CHECK(parseSize(text) == res, context);
  } catch (const FatalExit& e) {
    const std::string prefix = "invalid size " + quote(s) + ": ";
    FUZZ_CHECK(e.message == prefix + "must be WxH (e.g. 320x240) or a target name (" +
                                     boardNames() + ")" ||
                   e.message == prefix + "width and height must be positive integers",
               "size " + quote(s) + " refused with " + quote(e.message));
  }
}

// An explicit path becomes an absolute, cleaned srcPath whose last element is the base
// name followed by at most one extension.
void checkClassification(std::string_view value) {
  const bool path = value.find_first_of("/\\.") != std::string_view::npos;
  FUZZ_CHECK(isFilePath(value) == path, "image " + quote(value));
  if (!path || value.empty()) return;
  // No FatalExit is caught here: an explicit path must resolve, and a refusal would escape as a
  // crash. Plain names have already returned.
  const Source source = resolveSource(std::string(value), resolution{1, 1}, "images");
  const std::string context =
      "image " + quote(value) + " gave " + quote(source.srcPath) + " and " + quote(source.baseName);
  FUZZ_CHECK(source.srcPath[0] == '/' && cleanPath(source.srcPath) == source.srcPath, context);
  FUZZ_CHECK(baseNameOf(source.srcPath) == source.baseName, context);
  const std::string element = lastElement(source.srcPath);
  if (source.srcPath == "/") {
    FUZZ_CHECK(source.baseName == "/", context);
    return;
  }
  FUZZ_CHECK(startsWith(element, source.baseName), context);
  const std::string_view extension = std::string_view(element).substr(source.baseName.size());
  // For "b.tar.gz" a base name of "b.tar" leaves ".gz" and passes, while "b" would leave ".tar.gz"
  // and fail on the second dot. Without an extension, the element may hold no dot at all.
  FUZZ_CHECK(extension.empty() ? element.find('.') == std::string::npos
                               : extension[0] == '.' && extension.find('.', 1) == std::string::npos,
             context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  // Testing pos <= size keeps an empty argument after a trailing NUL: "a" and a NUL give "a" and
  // "". Whatever follows the 64th argument is dropped.
  for (size_t pos = 0; pos <= input.size() && args.size() < 64;) {
    size_t nul = std::min(input.find('\0', pos), input.size());
    args.push_back(input.substr(pos, nul - pos));
    pos = nul + 1;
  }
  // The loop turns an empty input into one empty argument; clearing it tests a run without
  // arguments.
  if (input.empty()) args.clear();

  checkParse(args);
  const ParseResult result = parseArguments(args);
  if (result.kind == ParseResult::Kind::kOptions) {
    checkSize(result.options.size);
    checkClassification(result.options.image);
  }
  // Bypasses the option parser, so the fuzzer reaches these checks without first having to form a
  // valid option.
  if (!args.empty()) {
    checkSize(args[0]);
    checkClassification(args[0]);
  }
  return 0;
}
