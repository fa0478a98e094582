/*
 * Pins down how the option reader treats values, dashes, help and errors, and the exact form of
 * the usage listing. Most cases go through the main tool's table by way of parse; the last test
 * brings a table of its own to show that the reader is not tied to those options.
 */
#include "options.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

ParseResult parse(std::vector<std::string_view> args) { return parseArguments(args); }

TEST(ParseArguments, ValuesAndDefaults) {
  Options o = parse({}).options;
  EXPECT_EQ(o.size, "");
  EXPECT_EQ(o.image, "");
  EXPECT_EQ(o.output, "logo.bin");
  EXPECT_EQ(o.imagesDir, "images");
  EXPECT_EQ(o.cacheDir, "cache");

  // Mixes one and two dashes, and values after '=' with values in the next argument. "-x.bin" is
  // accepted as a value despite its dash, and "-cache-dir=" replaces the default "cache" with an
  // empty string.
  o = parse({"--size", "320x240", "--image=logo.png", "-output", "-x.bin", "-cache-dir="}).options;
  EXPECT_EQ(o.size, "320x240");
  EXPECT_EQ(o.image, "logo.png");
  EXPECT_EQ(o.output, "-x.bin");
  EXPECT_EQ(o.cacheDir, "");
}

TEST(ParseArguments, LastValueWinsAndEqualsSplitsOnce) {
  Options o = parse({"-size", "160x128", "-size=320x240", "-image=a=b"}).options;
  EXPECT_EQ(o.size, "320x240");
  EXPECT_EQ(o.image, "a=b");
}

TEST(ParseArguments, EndOfOptions) {
  // Whatever follows the end of options is ignored, so image keeps its empty default.
  EXPECT_EQ(parse({"-size", "1x1", "--", "-image", "x"}).options.image, "");
  EXPECT_EQ(parse({"-size", "1x1", "extra", "-image", "x"}).options.image, "");
  EXPECT_EQ(parse({"-", "-size", "1x1"}).options.size, "");
  // "-bogus" comes after "extra" and is never read, so it causes no error.
  EXPECT_EQ(parse({"-size", "1x1", "-image", "x", "extra", "-bogus"}).kind,
            ParseResult::Kind::kOptions);
}

TEST(ParseArguments, HelpAndErrors) {
  EXPECT_EQ(parse({"-h"}).kind, ParseResult::Kind::kHelp);
  // The "=1" is split off before the name is looked up, so this still asks for help.
  EXPECT_EQ(parse({"--help=1"}).kind, ParseResult::Kind::kHelp);
  EXPECT_EQ(parse({"-size", "-h"}).options.size, "-h");  // a value, not a request
  // Names are case-sensitive, so "-Size" is unknown, and the message for "-foo=1" leaves out the
  // value.
  const std::pair<std::vector<std::string_view>, const char*> errors[] = {
      {{"-foo"}, "flag provided but not defined: -foo"},
      {{"-foo=1"}, "flag provided but not defined: -foo"},
      {{"-Size", "1"}, "flag provided but not defined: -Size"},
      {{"-image"}, "flag needs an argument: -image"},
      {{"---size"}, "bad flag syntax: ---size"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& [args, want] : errors) {
    ParseResult r = parse(args);
    EXPECT_EQ(r.kind, ParseResult::Kind::kError);
    EXPECT_EQ(r.error, want);
  }
}

TEST(UsageText, ElevenLinesInByteOrder) {
  std::string usage = usageText("prog");
  // One heading line and two lines for each of the five options: 1 + 5 * 2 = 11.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 11);
  EXPECT_EQ(usage.find("Usage of prog:\n  -cache-dir string\n"), 0u);
  // The placeholder word is part of the search because "-image" alone would also match the start
  // of "-images-dir".
  EXPECT_LT(usage.find("-image string"), usage.find("-images-dir string"));
  EXPECT_NE(usage.find("Output .bin file path (default \"logo.bin\")\n"), std::string::npos);
}

}  // namespace

namespace {

// The reader and the listing work from any table; the main tool is one such table.
TEST(ScanArguments, AnyTableOfOptions) {
  const OptionSpec specs[] = {
      {"alpha", "First", ""},
      {"count", "How many", "1", "int"},
      {"name", "Who", "x y"},
  };
  ArgumentScan scan = scanArguments(specs, {"-count=4", "--alpha", "-h"});
  EXPECT_EQ(scan.kind, ArgumentScan::Kind::kValues);
  // Values follow the table and not the command line: "--alpha" took "-h" as its value, count was
  // given first but stands second, and name kept its default.
  EXPECT_EQ(scan.values, (std::vector<std::string>{"-h", "4", "x y"}));
  EXPECT_EQ(scanArguments(specs, {"-image", "a"}).error, "flag provided but not defined: -image");
  EXPECT_EQ(scanArguments(specs, {"--help"}).kind, ArgumentScan::Kind::kHelp);
  // An empty default adds nothing, an "int" default is shown bare and a "string" default is
  // quoted.
  EXPECT_EQ(usageListing("p", specs),
            "Usage of p:\n"
            "  -alpha string\n    \tFirst\n"
            "  -count int\n    \tHow many (default 1)\n"
            "  -name string\n    \tWho (default \"x y\")\n");
}

}  // namespace
