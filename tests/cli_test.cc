// The command line seen from outside: usage listing, option errors, required options, and
// the environment's kernel setting.
#include <filesystem>

#include "harness.h"

namespace {

// The whole help text, which goes to standard error even for -h. Cases compare it byte for byte,
// so a changed option, default or tab in the program has to be changed here too.
const std::string kUsage =
    "Usage of pixforge:\n"
    "  -cache-dir string\n"
    "    \tDirectory for cached .bin files (default \"cache\")\n"
    "  -image string\n"
    "    \tImage: file path (relative/absolute) or short name (zorvik, marendal, quenta, ...)\n"
    "  -images-dir string\n"
    "    \tDirectory with source images and predefined variants (default \"images\")\n"
    "  -output string\n"
    "    \tOutput .bin file path (default \"logo.bin\")\n"
    "  -size string\n"
    "    \tResolution: WxH or target name (ravelon, tessaly, corvel, pellori)\n";

// "TS " is what maskTimestamps leaves of the log line's date and time; the message itself starts
// with a newline, hence the break right after it. With neither option given only this one is
// expected, as -size is asked for first.
const std::string kNeedSize = "TS \nMust specify -size (e.g. -size ravelon or -size 320x240)\n";
// Expected even beside "-size bogus" or "-size 320": a size's value is not judged until both
// options are there.
const std::string kNeedImage = "TS \nMust specify -image (file path or short name)\n";

struct CliCase {
  std::vector<std::string> args;
  // 0 for help, 1 for a required option that is missing or empty, 2 for a command line that does
  // not parse.
  int status;
  std::string err;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of CliCase.
// A failing case is then shown by its arguments.
void PrintTo(const CliCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

class CliTest : public E2eTest, public ::testing::WithParamInterface<CliCase> {};

// The usage line names the program as it was started: "pixforge", or under Wine the
// Windows program's full path.
std::string withProgramShown(std::string text) {
  // Searched for anywhere in the text, since a parse error puts its own line before the usage.
  static const std::string kAsStarted = "Usage of pixforge:";
  const size_t at = text.find(kAsStarted);
  if (at == std::string::npos) return text;
  return text.replace(at, kAsStarted.size(),
                      "Usage of " + shownProgram(PIXFORGE_BINARY, "pixforge") + ":");
}

TEST_P(CliTest, StatusAndStandardError) {
  const CliCase& c = GetParam();
  RunResult r = run(c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, withProgramShown(c.err));
}

// Parsing runs left to right and stops at the first word that ends it. In {"-size", "320x240",
// "-h", "-image"} help wins before the missing value of -image is noticed; in {"extra", "-size",
// ...} nothing after "extra" is read, so -size counts as not given.
INSTANTIATE_TEST_SUITE_P(
    Options, CliTest,
    ::testing::Values(
        CliCase{{"-h"}, 0, kUsage}, CliCase{{"--help"}, 0, kUsage},
        CliCase{{"-help=yes", "-size"}, 0, kUsage},
        CliCase{{"-size", "320x240", "-h", "-image"}, 0, kUsage},
        CliCase{{}, 1, kUsage + kNeedSize},
        CliCase{{"-size", "320x240"}, 1, kUsage + kNeedImage},
        CliCase{{"-size", "bogus"}, 1, kUsage + kNeedImage},
        CliCase{{"-size=", "-image", "x.png"}, 1, kUsage + kNeedSize},
        CliCase{{"-size", "", "-image", "x.png"}, 1, kUsage + kNeedSize},
        CliCase{{"-size", "1x1", "-image="}, 1, kUsage + kNeedImage},
        CliCase{{"extra", "-size", "320x240", "-image", "logo.png"}, 1, kUsage + kNeedSize},
        CliCase{{"--", "-size", "320x240"}, 1, kUsage + kNeedSize},
        CliCase{{"-", "-size", "320x240"}, 1, kUsage + kNeedSize},
        CliCase{{"-foo"}, 2, "flag provided but not defined: -foo\n" + kUsage},
        CliCase{{"--Size=1x1"}, 2, "flag provided but not defined: -Size\n" + kUsage},
        CliCase{{"-siz", "1x1"}, 2, "flag provided but not defined: -siz\n" + kUsage},
        CliCase{{"-size"}, 2, "flag needs an argument: -size\n" + kUsage},
        CliCase{{"-image", "a", "--size"}, 2, "flag needs an argument: -size\n" + kUsage},
        CliCase{{"---size", "1x1"}, 2, "bad flag syntax: ---size\n" + kUsage},
        CliCase{{"-=320x240"}, 2, "bad flag syntax: -=320x240\n" + kUsage},
        CliCase{{"--=x"}, 2, "bad flag syntax: --=x\n" + kUsage},
        CliCase{{"-size", "320"}, 1, kUsage + kNeedImage}));

TEST_F(E2eTest, UsageNamesTheInvocationAsTyped) {
  // Only argv[0] is made up here: the program started is still PIXFORGE_BINARY, and the path need
  // not exist.
  RunResult r = runProgram(PIXFORGE_BINARY, "./some/where/pixforge", {"-h"}, dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Usage of ./some/where/pixforge:");
}

struct SizeErrorCase {
  std::string size;
  std::string err;
};

void PrintTo(const SizeErrorCase& c, std::ostream* os) { *os << c.size; }

class SizeErrorTest : public E2eTest, public ::testing::WithParamInterface<SizeErrorCase> {};

TEST_P(SizeErrorTest, FatalLineQuotesTheValueAsTyped) {
  // The test's directory holds no images, so an error about the size alone also shows that the
  // size is checked before the image is looked for.
  RunResult r = run({"-size", GetParam().size, "-image", "zorvik"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "TS " + GetParam().err + "\n");
}

// For values with no "x" in them that are no target name either.
const std::string kWxh = ": must be WxH (e.g. 320x240) or a target name (ravelon, tessaly, corvel, pellori)";
// For values that do contain an "x" but do not split into two positive numbers.
// 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
const std::string kPositive = ": width and height must be positive integers";

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeErrorTest,
    ::testing::Values(SizeErrorCase{"320", "invalid size \"320\"" + kWxh},
                      SizeErrorCase{"tesaly", "invalid size \"tesaly\"" + kWxh},
                      SizeErrorCase{" tessaly", "invalid size \" tessaly\"" + kWxh},
                      SizeErrorCase{"320x240x2", "invalid size \"320x240x2\"" + kPositive},
                      SizeErrorCase{"x", "invalid size \"x\"" + kPositive},
                      SizeErrorCase{"0x5", "invalid size \"0x5\"" + kPositive},
                      SizeErrorCase{"-5x10", "invalid size \"-5x10\"" + kPositive},
                      SizeErrorCase{"320x240 ", "invalid size \"320x240 \"" + kPositive},
                      SizeErrorCase{"9223372036854775808x1",
                                    "invalid size \"9223372036854775808x1\"" + kPositive},
                      // A Windows command line is UTF-16: a byte that is no UTF-8 reaches the
                      // program as U+FFFD, which Wine puts in its place. Node decodes its
                      // arguments as UTF-8 the same way before the WebAssembly program sees them.
                      SizeErrorCase{"\t\xff\xe2\x80\x8b",
                                    (testingWindows() || testingNode()
                                         ? "invalid size \"\\t\xef\xbf\xbd\\u200b\""
                                         : "invalid size \"\\t\\xff\\u200b\"") +
                                        kWxh}));

// PIXFORGE_KERNELS is read before anything else: a word that names no level ends the run
// before it has looked at a file, whatever the command line holds, so a comparison never
// runs at another level than the one it asked for.
struct KernelSettingCase {
  const char* name;
  std::string value;
  std::vector<std::string> args;
};

void PrintTo(const KernelSettingCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class KernelSettingTest : public E2eTest, public ::testing::WithParamInterface<KernelSettingCase> {};

TEST_P(KernelSettingTest, UnknownLevelIsRefusedBeforeTheRun) {
  const KernelSettingCase& c = GetParam();
  copyFixture("png/rgb8.png", "images/zorvik.png");
  RunResult r = run(c.args, {"PIXFORGE_KERNELS=" + c.value});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "TS invalid PIXFORGE_KERNELS \"" + c.value +
                       "\": must be baseline, ssse3, avx2 or avx512\n");
  EXPECT_FALSE(std::filesystem::exists(dir() / "logo.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "cache"));
}

const std::vector<std::string> kConvert = {"-size", "2x2", "-image", "zorvik"};

INSTANTIATE_TEST_SUITE_P(
    Values, KernelSettingTest,
    ::testing::Values(KernelSettingCase{"Bogus", "bogus", kConvert},
                      KernelSettingCase{"NoSuchLevel", "sse2", kConvert},
                      KernelSettingCase{"UpperCase", "AVX2", kConvert},
                      KernelSettingCase{"TrailingSpace", "avx2 ", kConvert},
                      KernelSettingCase{"Dashed", "avx-512", kConvert},
                      // Before the options too: neither the usage listing nor an option error.
                      KernelSettingCase{"BeforeTheUsage", "bogus", {"-h"}},
                      KernelSettingCase{"BeforeAnOptionError", "bogus", {"-foo"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(E2eTest, EmptyKernelSettingIsRefused) {
  // Windows keeps no empty variable: there "PIXFORGE_KERNELS=" is no setting at all.
  if (testingWindows()) GTEST_SKIP() << "an empty variable is an unset one on Windows";
  RunResult r = run({"-h"}, {"PIXFORGE_KERNELS="});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "TS invalid PIXFORGE_KERNELS \"\": must be baseline, ssse3, avx2 or avx512\n");
}

// PIXFORGE_SHOW_KERNELS is how a user sees which level ran: one log line before the run's
// own output, which stays as it is. A level above the processor's caps without an error,
// and the line says so.
TEST_F(E2eTest, ShowKernelsNamesTheLevelThatRuns) {
  copyFixture("png/rgb8.png", "images/zorvik.png");
  // The best level of the program's processor, which under an emulator or Node is not the
  // test's: what the program itself names, unasked.
  const RunResult unasked = run({"-h"}, {"PIXFORGE_SHOW_KERNELS=1"});
  const std::string prefix = "TS kernel level: ";
  ASSERT_TRUE(unasked.err.starts_with(prefix)) << unasked.err;
  const std::string best =
      unasked.err.substr(prefix.size(), unasked.err.find(' ', prefix.size()) - prefix.size());
  ASSERT_NE(best, "");
  const std::string plain = run(kConvert, {"PIXFORGE_KERNELS=baseline"}).out;
  ASSERT_NE(plain, "");
  std::filesystem::remove_all(dir() / "cache");
  for (const char* level : {"baseline", "avx512"}) {
    SCOPED_TRACE(level);
    const std::string shown = std::string(level) == "avx512" ? best : level;
    RunResult r = run(kConvert, {std::string("PIXFORGE_KERNELS=") + level, "PIXFORGE_SHOW_KERNELS=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain);
    EXPECT_EQ(r.err, "TS kernel level: " + shown + " (PIXFORGE_KERNELS=" + level +
                         ", this processor's best " + best + ")\n");
    std::filesystem::remove_all(dir() / "cache");
  }
  // Set but empty, it shows nothing.
  RunResult quiet = run(kConvert, {"PIXFORGE_KERNELS=baseline", "PIXFORGE_SHOW_KERNELS="});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, plain);
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
