// The output file: replaced in place, keeping an existing file's mode, through a link, and
// the one fatal line when it cannot be written.
#include <sys/stat.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Runs the converter on a fixed 3x2 source and checks what it leaves at the output path: bytes,
// mode, link and error text. SetUp puts the image in the test's directory, convert varies only the
// output path, and mode reads permissions back. A repeated convert within one test is served from
// cache/, so both ways the bytes can reach the output are covered.
class OutputTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    copyFixture("png/rgb8.png", "logo.png");  // 3x2: 36 bytes of text
  }
  RunResult convert(const std::string& output) {
    return run({"-size", "3x2", "-image", "logo.png", "-output", output});
  }
  fs::perms mode(const std::string& name) { return fs::status(dir() / name).permissions(); }
};

TEST_F(OutputTest, ReplacesLongerAndShorterFilesInPlace) {
  // 100 old bytes exceed the 36 written and 5 fall short, so a leftover tail or a missing
  // extension changes the size.
  for (const std::string& before : {std::string(100, 'x'), std::string("short")}) {
    writeFileOrFail(dir() / "out.bin", before);
    RunResult r = convert("out.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileOrFail(dir() / "out.bin").size(), 36u);
    EXPECT_EQ(readFileOrFail(dir() / "out.bin"), readFileOrFail(dir() / "cache/logo_3x2.bin"));
  }
}

TEST_F(OutputTest, NewFileIs0644BeforeUmaskAndAnExistingOneKeepsItsMode) {
  // umask can only be read by setting it, so 0 is swapped in and the old mask put straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(convert("new.bin").status, 0);
  EXPECT_EQ(mode("new.bin"), fs::perms(0644 & ~mask));

  writeFileOrFail(dir() / "kept.bin", "old");
  fs::permissions(dir() / "kept.bin", fs::perms(0600));
  ASSERT_EQ(convert("kept.bin").status, 0);
  EXPECT_EQ(mode("kept.bin"), fs::perms(0600));
}

TEST_F(OutputTest, FollowsALinkAtThePath) {
  fs::create_directories(dir() / "real");
  writeFileOrFail(dir() / "real/out.bin", "old");
  fs::create_symlink("real/out.bin", dir() / "link.bin");
  ASSERT_EQ(convert("link.bin").status, 0);
  EXPECT_TRUE(fs::is_symlink(dir() / "link.bin"));
  EXPECT_EQ(readFileOrFail(dir() / "real/out.bin").size(), 36u);
}

TEST_F(OutputTest, UnwritableOutputIsOneFatalLineOnBothRoads) {
  fs::create_directories(dir() / "adir");
  for (int round = 0; round < 2; ++round) {  // a miss that stores, then a hit
    RunResult r = convert("adir");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "TS cannot write output adir: open adir: " +
                         onPlatform("is a directory", "Access denied.") + "\n");
    // The Cached line comes before the failure: the cache is filled first, so the second round
    // finds it.
    EXPECT_EQ(r.out, expectedText(round == 0 ? "Loaded: $DIR/logo.png (png, 3x2)\nCached: cache/logo_3x2.bin\n"
                                             : "Using cached: cache/logo_3x2.bin\n",
                                  dir()));
  }
  RunResult r = convert("no/such/dir/out.bin");
  EXPECT_EQ(r.err,
            "TS cannot write output no/such/dir/out.bin: open no/such/dir/out.bin: " +
                reasonText(Reason::kNoSuchPath) + "\n");
  // Missing parent directories are not created.
  EXPECT_FALSE(fs::exists(dir() / "no"));
}

}  // namespace
