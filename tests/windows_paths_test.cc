// Windows' path rules as a Windows program applies them, run under Wine (Linux's / is drive
// Z:): each -image value, the absolute path of its "Loaded:" line and the cache entry the
// run makes, non-ASCII names among them. The rules themselves are in docs/platforms.md.
#include <algorithm>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

struct WindowsPathCase {
  std::string name;
  std::string file;   // where the picture lies, below the test's directory
  std::string image;  // the -image value; "$DIR" stands for the test's directory, Linux-style
  std::string loaded;  // the absolute path shown, below the test's directory, with backslashes
  std::string entry;   // the cache entry made, below the test's directory
};

void PrintTo(const WindowsPathCase& c, std::ostream* os) { *os << c.name; }

class WindowsPathTest : public E2eTest, public ::testing::WithParamInterface<WindowsPathCase> {};

TEST_P(WindowsPathTest, LoadedPathAndCacheEntry) {
  if (!testingWindows()) {
    GTEST_SKIP() << "Windows' path rules apply to Windows programs (scripts/windows-check); "
                    "src/path_test.cc checks them on Linux";
  }
  const WindowsPathCase& c = GetParam();
  copyFixture("png/worked_example.png", c.file);
  // The test's directory as a Windows path without its drive, for the values that need it.
  std::string image = c.image;
  const std::string here = shownPath(dir()).substr(2);
  if (const size_t at = image.find("$DIR"); at != std::string::npos) image.replace(at, 4, here);
  if (const size_t at = image.find("$SLASHDIR"); at != std::string::npos) {
    image.replace(at, 9, dir().string());
  }

  RunResult r = run({"-size", "2x1", "-image", image});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Loaded: " + shownPath(dir()) + "\\" + c.loaded + " (png, 2x1)\n" +
                       "Cached: " + c.entry + "\nGenerated: logo.bin (2x1, 12 bytes)\n");
  EXPECT_EQ(readFileOrFail(dir() / "logo.bin"), "ff0000808080");
  std::string entry = c.entry;
  std::replace(entry.begin(), entry.end(), '\\', '/');
  EXPECT_EQ(readFileOrFail(dir() / entry), "ff0000808080") << entry;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsPathTest,
    ::testing::Values(
        WindowsPathCase{"Relative", "logo.png", "logo.png", "logo.png", "cache\\logo_2x1.bin"},
        WindowsPathCase{"ForwardSlashes", "pics/logo.jpeg", "pics/logo.jpeg", "pics\\logo.jpeg",
                        "cache\\logo_2x1.bin"},
        WindowsPathCase{"DotAndDotDotCleaned", "my.logo", ".\\pics\\..\\my.logo", "my.logo",
                        "cache\\my_2x1.bin"},
        WindowsPathCase{"BackslashSeparates", "a/b", "a\\b", "a\\b", "cache\\b_2x1.bin"},
        WindowsPathCase{"RootedTakesTheDrive", "logo.png", "$DIR\\logo.png", "logo.png",
                        "cache\\logo_2x1.bin"},
        WindowsPathCase{"DriveAndMixedSeparators", "logo.png", "Z:$SLASHDIR//x/../logo.png",
                        "logo.png", "cache\\logo_2x1.bin"},
        WindowsPathCase{"DriveRelative", "logo.png", "Z:logo.png", "logo.png",
                        "cache\\logo_2x1.bin"},
        // A colon makes a file path: the file "logo" of drive Z's working directory.
        WindowsPathCase{"DriveRelativeWithoutExtension", "logo", "Z:logo", "logo",
                        "cache\\logo_2x1.bin"},
        WindowsPathCase{"NonAsciiDirectory", "B\xc3\xbc" "cher/logo.png",
                        "B\xc3\xbc" "cher\\logo.png", "B\xc3\xbc" "cher\\logo.png",
                        "cache\\logo_2x1.bin"},
        WindowsPathCase{"NonAsciiBaseName", "B\xc3\xbc" "cher/l\xc3\xb6go.png",
                        "$DIR\\B\xc3\xbc" "cher\\l\xc3\xb6go.png",
                        "B\xc3\xbc" "cher\\l\xc3\xb6go.png", "cache\\l\xc3\xb6go_2x1.bin"},
        WindowsPathCase{"EmptyBaseName", ".png", ".png", ".png", "cache\\_2x1.bin"}),
    [](const auto& info) { return info.param.name; });

// A colon anywhere but after a leading drive letter names a data stream, not a file: the run
// ends with one fatal line.
TEST_F(E2eTest, WindowsColonInsideAValueIsInvalid) {
  if (!testingWindows()) GTEST_SKIP() << "a colon is an ordinary character of a Linux path";
  RunResult r = run({"-size", "2x1", "-image", "ab:c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "TS invalid image path \"ab:c\": a colon may only follow a drive letter at the start\n");
}

}  // namespace
