// Windows' path rules as a Windows program applies them, run under Wine (Linux's / is drive
// Z:): each -image value, the absolute path of its "Loaded:" line and the cache entry the
// run makes, non-ASCII names among them. The rules themselves are in docs/platforms.md.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

struct WindowsPathCase {
  std::string name;
  std::string file;   // where the picture lies, below the test's directory
  std::string image;  // the -image value; "$DIR" stands for the test's directory, Linux-style
  std::string loaded;  // the absolute path shown, below the test's directory, with backslashes
  std::string entry;   // the cache entry made, below the test's directory
  std::string device = "";  // what the "Loaded:" line shows before the drive: "\\\\?\\"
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
  EXPECT_EQ(r.out, "Loaded: " + c.device + shownPath(dir()) + "\\" + c.loaded + " (png, 2x1)\n" +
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
        WindowsPathCase{"EmptyBaseName", ".png", ".png", ".png", "cache\\_2x1.bin"},
        // Device paths: the prefix and the drive are the volume, the rest is cleaned.
        WindowsPathCase{"Verbatim", "logo.png", "\\\\?\\Z:$DIR\\logo.png", "logo.png",
                        "cache\\logo_2x1.bin", "\\\\?\\"},
        WindowsPathCase{"VerbatimCleaned", "logo.png", "\\\\?\\Z:$DIR\\pics\\..\\.\\logo.png",
                        "logo.png", "cache\\logo_2x1.bin", "\\\\?\\"},
        WindowsPathCase{"VerbatimWithSlashes", "logo.png", "//?/Z:$SLASHDIR/logo.png", "logo.png",
                        "cache\\logo_2x1.bin", "\\\\?\\"},
        WindowsPathCase{"DeviceNamespace", "pics/logo.png", "\\\\.\\Z:$DIR\\pics\\logo.png",
                        "pics\\logo.png", "cache\\logo_2x1.bin", "\\\\.\\"}),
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

// Every path of a run beyond Windows' 260 characters, relative ones too, reaches the system in
// its "\\?\" form: Wine's trace of the file calls shows it (Wine itself has no such limit, so
// only the trace can tell). The trace cuts each name short, but after the prefix and the test's
// directory.
TEST_F(E2eTest, WindowsLongPathsReachTheSystemVerbatim) {
  if (!testingWindows()) GTEST_SKIP() << "Linux has no limit of 260 characters on a path";
  const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
                           std::string(100, 'f');
  copyFixture("png/worked_example.png", deep + "/logo.png");
  RunResult r = run({"-size", "2x1", "-image", deep + "/logo.png", "-output", deep + "/out.bin",
                     "-cache-dir", deep + "/cache"},
                    {"WINEDEBUG=-all,trace+file"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Loaded: " + shownPath(dir() / deep / "logo.png") + " (png, 2x1)\n" +
                       "Cached: " + shownRelative(deep + "/cache/logo_2x1.bin") + "\n" +
                       "Generated: " + deep + "/out.bin (2x1, 12 bytes)\n");
  EXPECT_EQ(readFileOrFail(dir() / deep / "out.bin"), "ff0000808080");
  EXPECT_EQ(readFileOrFail(dir() / deep / "cache/logo_2x1.bin"), "ff0000808080");

  // Wine writes a name as a C string: each backslash doubled.
  std::string here;
  for (char c : shownPath(dir())) here += c == '\\' ? std::string(2, c) : std::string(1, c);
  const std::string verbatim = "L\"\\\\\\\\?\\\\" + here;
  std::istringstream trace(r.err);
  std::map<std::string, int> verbatimCalls;
  for (std::string line; std::getline(trace, line);) {
    EXPECT_FALSE(line.starts_with("TS ")) << line;
    for (const char* call : {"CreateFileW", "CreateDirectoryW", "GetFileAttributesW"}) {
      const size_t at = line.find(std::string("trace:file:") + call + " L\"");
      if (at == std::string::npos || line.find(here) == std::string::npos) continue;
      EXPECT_NE(line.find(verbatim), std::string::npos) << line;
      std::string kind = call;
      if (kind == "CreateFileW") {
        kind += line.find("GENERIC_WRITE") != std::string::npos ? " write" : " read";
      }
      ++verbatimCalls[kind];
    }
  }
  if (verbatimCalls.empty()) GTEST_SKIP() << "this Wine writes no trace of its file calls";
  // How many opens a step makes is its own affair (a write tries the existing file before it
  // creates one); what counts is that each kind reached the system, and every one verbatim.
  EXPECT_GE(verbatimCalls["CreateFileW read"], 1);    // the image, the look-up
  EXPECT_GE(verbatimCalls["CreateFileW write"], 2);   // the entry and the output
  EXPECT_EQ(verbatimCalls["CreateDirectoryW"], 1);    // the cache directory
  EXPECT_GE(verbatimCalls["GetFileAttributesW"], 1);  // the look-up, the directory's creation
}

// Windows takes CON, PRN, AUX, NUL, COMn and LPTn for devices in every directory, with any
// extension: "images\con.png" is the console, whatever the directory holds. Such a candidate is
// none, so the run ends as where the name is free, and never waits on a console or a port.
// On Linux they are files like any other.
TEST_F(E2eTest, DeviceNamesAreNoCandidatesOnWindows) {
  for (const std::string name : {"nul", "con", "prn", "aux", "com1", "lpt1", "CON", "Com9"}) {
    fs::remove_all(dir() / "images");
    fs::create_directories(dir() / "images");
    writeFileOrFail(dir() / "images" / (name + ".png"), "not an image");
    RunResult r = run({"-size", "2x1", "-image", name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, onPlatform("TS cannot decode image images/" + name +
                                    ".png: image: unknown format\n",
                                "TS image not found for short name \"" + name +
                                    "\" in directory \"images\"\nExpected one of: " + name +
                                    "_2x1.png, " + name + ".png, " + name + ".jpg, ...\n"))
        << name;
  }
  // A predefined variant of such a name is a file of its own, found as on Linux.
  copyFixture("png/worked_example.png", "images/nul_2x1.png");
  RunResult r = run({"-size", "2x1", "-image", "nul"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expectedText("Using predefined: images/nul_2x1.png\n"
                                "Loaded: images/nul_2x1.png (png, 2x1)\n"
                                "Cached: cache/nul_2x1.bin\n"
                                "Generated: logo.bin (2x1, 12 bytes)\n",
                                dir()));
}

// A cache directory whose name ends in a blank: Windows drops the blank from a path's last
// element only, so "cache " is made as "cache" and "cache \logo_2x1.bin" would name a file in
// a directory that no call can make. Every element loses it, and the cache works; the
// messages show the path as joined. On Linux "cache " is a directory of its own.
TEST_F(E2eTest, CacheDirectoryWithATrailingBlank) {
  copyFixture("png/worked_example.png", "logo.png");
  RunResult r = run({"-size", "2x1", "-image", "logo.png", "-cache-dir", "cache "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expectedText("Loaded: $DIR/logo.png (png, 2x1)\n"
                                "Cached: cache /logo_2x1.bin\n"
                                "Generated: logo.bin (2x1, 12 bytes)\n",
                                dir()));
  EXPECT_EQ(readFileOrFail(dir() / onPlatform("cache /logo_2x1.bin", "cache/logo_2x1.bin")),
            "ff0000808080");
  r = run({"-size", "2x1", "-image", "logo.png", "-cache-dir", "cache "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expectedText("Using cached: cache /logo_2x1.bin\nWritten: logo.bin (2x1)\n",
                                dir()));
}

// An argument that is no UTF-16 text (an unpaired surrogate, which NTFS allows in a name) is
// refused, naming its option, before it names any file: never taken for another name, as
// U+FFFD in its place would be. pixforge-argv0 writes the surrogate, since Wine makes the
// command line from UTF-8, which cannot hold one.
TEST_F(E2eTest, WindowsUnpairedSurrogateIsRefused) {
  if (!testingWindows()) GTEST_SKIP() << "a Linux argument is bytes, and every byte is usable";
  copyFixture("png/worked_example.png", "logo.png");
  const std::string launcher =
      (fs::path(PIXFORGE_BINARY).parent_path() / "pixforge-argv0.exe").string();
  struct Refusal {
    std::string program;
    std::vector<std::string> args;  // "<D800>" is the surrogate
    std::string message;
  };
  const std::string shown = "\\xed\\xa0\\x80";  // its three bytes, as %q shows bytes
  const Refusal refusals[] = {
      {PIXFORGE_BINARY, {"-size", "2x1", "-image", "logo.png", "-output", "a<D800>.bin"},
       "invalid -output value \"a" + shown + ".bin\""},
      {PIXFORGE_BINARY, {"-size", "2x1", "-image", "a<D800>.png"},
       "invalid -image value \"a" + shown + ".png\""},
      {PIXFORGE_BINARY, {"-size", "2x1", "-image", "logo.png", "-cache-dir", "<D800>"},
       "invalid -cache-dir value \"" + shown + "\""},
      {PIXFORGE_BINARY, {"-size", "2x1", "-image", "zorvik", "-images-dir", "i<D800>"},
       "invalid -images-dir value \"i" + shown + "\""},
      {PIXFORGE_PREVIEW_BINARY, {"-size", "2x1", "-input", "x.bin", "-output", "<D800>.png"},
       "invalid -output value \"" + shown + ".png\""},
  };
  for (const Refusal& c : refusals) {
    std::vector<std::string> args = {"pixforge", c.program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runProgram(launcher, "pixforge-argv0", args, dir(),
                             {"PIXFORGE_ARGV0_UNPAIRED=<D800>"});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "TS " + c.message + ": the unpaired surrogate U+D800 is not valid UTF-16\n");
  }
  // Nothing was made or written.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"logo.png"});
}

}  // namespace
