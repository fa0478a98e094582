// The -image value as a file path: the absolute srcPath (seen in the open failure) and the
// baseName (seen in the cache file that a hit reads).
#include "harness.h"

namespace {

namespace fs = std::filesystem;

// These tests run the program end to end in a scratch directory and compare its exit status,
// output and files with what each -image path should give. Every PathCase feeds both parameterised
// tests: with no cache file the run must fail and show the resolved path, and with a planted one
// it must succeed and show the base name. None of the tests creates the image itself, so a
// successful run can only come from the cache. The plain tests cover an empty base name, PWD
// handling and leftover arguments.
struct PathCase {
  std::string image;
  std::string relativeSrc;  // srcPath below the working directory, or an absolute path
  std::string baseName;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.image; }

class FilePathTest : public E2eTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(FilePathTest, MissingFileIsOpenedAtItsAbsolutePath) {
  const PathCase& c = GetParam();
  // A leading slash marks a path to take as it stands; anything else is joined to the working
  // directory, so "./logo", listed as "logo", is expected as dir()/logo.
  const std::string src =
      shownPath(c.relativeSrc[0] == '/' ? c.relativeSrc : dir().string() + "/" + c.relativeSrc);
  RunResult r = run({"-size", "2x3", "-image", c.image});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The reason depends on what is missing. For "logo.png" only the file is, but for
  // "pics/logo.jpeg" the directory pics is too. "a\b" falls in the second group only on Windows.
  EXPECT_EQ(r.err, "TS cannot open image " + src + ": open " + src + ": " +
                       reasonText(c.relativeSrc.find_first_of(onPlatform("/", "/\\")) ==
                                          std::string::npos
                                      ? Reason::kNoSuchFile
                                      : Reason::kNoSuchPath) +
                       "\n");
}

TEST_P(FilePathTest, CacheFileIsNamedAfterTheBaseName) {
  const PathCase& c = GetParam();
  fs::create_directories(dir() / "cache");
  // The name must match exactly for a hit: "photo.final.jpg" at 2x3 needs
  // cache/photo.final_2x3.bin.
  writeFileOrFail(dir() / "cache" / (c.baseName + "_2x3.bin"), "cached");
  RunResult r = run({"-size", "2x3", "-image", c.image});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expectedText("Using cached: cache/" + c.baseName + "_2x3.bin\nWritten: logo.bin (2x3)\n",
                                dir()));
  // The planted text is not image data, so finding it here shows the cache file's bytes were
  // passed on unchanged.
  EXPECT_EQ(readFileOrFail(dir() / "logo.bin"), "cached");
}

INSTANTIATE_TEST_SUITE_P(Paths, FilePathTest,
                         ::testing::Values(PathCase{"logo.png", "logo.png", "logo"},
                                           PathCase{"./logo", "logo", "logo"},
                                           PathCase{"pics/logo.jpeg", "pics/logo.jpeg", "logo"},
                                           PathCase{"my.logo", "my.logo", "my"},
                                           PathCase{"photo.final.jpg", "photo.final.jpg", "photo.final"},
                                           PathCase{"logo.", "logo.", "logo"},
                                           // A backslash separates on Windows only.
                                           PathCase{"a\\b", "a\\b", onPlatform("a\\b", "b")},
                                           PathCase{"x/./y/../logo.png", "x/logo.png", "logo"},
                                           PathCase{"/tmp/../nonexistent-dir/pic.png",
                                                    "/nonexistent-dir/pic.png", "pic"}));

// The leading dot counts as the start of the extension, so nothing is left before the underscore
// in the cache name.
TEST_F(E2eTest, DotPngHasAnEmptyBaseName) {
  fs::create_directories(dir() / "cache");
  writeFileOrFail(dir() / "cache" / "_1x1.bin", "e");
  RunResult r = run({"-size", "1x1", "-image", ".png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expectedText("Using cached: cache/_1x1.bin\nWritten: logo.bin (1x1)\n", dir()));
}

TEST_F(E2eTest, WorkingDirectoryComesFromPwdOnlyWhenItNamesDot) {
  if (std::string why = notOnWindows("a Windows program takes its working directory from the "
                                     "system alone; PWD is a Unix shell's");
      !why.empty()) {
    // The skip returns from the test, so no symlink is attempted on Windows.
    GTEST_SKIP() << why;
  }
  fs::create_directories(dir() / "real");
  // The relative target is resolved from the link's own directory, which makes it dir()/real.
  fs::create_directory_symlink("real", dir() / "link");
  // PWD names the working directory through a link: it is used as it stands.
  RunResult r = runProgram(PIXFORGE_BINARY, "pixforge", {"-size", "1x1", "-image", "a.png"},
                           dir() / "real", {"PWD=" + (dir() / "link").string()});
  EXPECT_EQ(r.err, "TS cannot open image " + (dir() / "link/a.png").string() + ": open " +
                       (dir() / "link/a.png").string() + ": no such file or directory\n");
  // A PWD naming another directory, or a relative one, is ignored.
  for (std::string pwd : {dir().string(), std::string("real")}) {
    // The process still starts in dir()/real, so that directory must appear in the error whatever
    // PWD says.
    r = runProgram(PIXFORGE_BINARY, "pixforge", {"-size", "1x1", "-image", "a.png"}, dir() / "real",
                   {"PWD=" + pwd});
    EXPECT_NE(r.err.find("cannot open image " + (dir() / "real/a.png").string() + ":"),
              std::string::npos)
        << pwd << ": " << r.err;
  }
}

TEST_F(E2eTest, ExtraWordsAfterOptionsAreIgnored) {
  fs::create_directories(dir() / "cache");
  writeFileOrFail(dir() / "cache" / "logo_320x240.bin", "c");
  // Mixes both option spellings, a separate value and one after "="; the hit on logo_320x240.bin
  // needs both to be read.
  RunResult r = run({"--size", "320x240", "--image=logo.png", "extra", "words"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            expectedText("Using cached: cache/logo_320x240.bin\nWritten: logo.bin (320x240)\n", dir()));
}

}  // namespace
