// The conversion cache seen from outside: which runs hit, what the hit road prints and
// writes, and what a miss leaves in the cache directory.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Replaces each "$DIR" in text with the test's directory.
std::string expand(std::string text, const fs::path& dir) {
  for (size_t at; (at = text.find("$DIR")) != std::string::npos;) {
    text.replace(at, 4, dir.string());
  }
  return text;
}

void makeFiles(const fs::path& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) {
    fs::create_directories((dir / path).parent_path());
    writeFileOrFail(dir / path, content);
  }
}

const std::string kEntry = "ff00000a0b0c";
const std::string kHitLines =
    "Using cached: cache/zorvik_320x240.bin\nWritten: logo.bin (320x240)\n";

struct HitCase {
  std::string name;
  std::map<std::string, std::string> files;  // under dir(): path -> content
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;                   // "$DIR" stands for dir()
  std::optional<std::string> output;  // the output file afterwards; nullopt: it must not exist
  std::vector<std::string> absent = {};  // paths that the run must not have created
  std::string outputFile = "logo.bin";
};

class CacheHitTest : public E2eTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(CacheHitTest, Run) {
  const HitCase& c = GetParam();
  makeFiles(dir(), c.files);
  RunResult r = run(c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, expand(c.err, dir()));
  if (c.output) {
    EXPECT_EQ(readFileOrFail(dir() / c.outputFile), *c.output);
  } else {
    EXPECT_FALSE(fs::exists(dir() / c.outputFile));
  }
  for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(dir() / path)) << path;
  // The hit road stores nothing: the entry is exactly as it was.
  for (const auto& [path, content] : c.files) EXPECT_EQ(readFileOrFail(dir() / path), content);
}

const std::map<std::string, std::string> kCached = {{"cache/zorvik_320x240.bin", kEntry}};

std::map<std::string, std::string> cachedWith(std::map<std::string, std::string> more) {
  more.insert(kCached.begin(), kCached.end());
  return more;
}

const std::string kCannotOpenZorvik =
    "TS cannot open image $DIR/zorvik.png: open $DIR/zorvik.png: no such file or directory\n";

INSTANTIATE_TEST_SUITE_P(
    Roads, CacheHitTest,
    ::testing::Values(
        HitCase{"ExplicitMissingPathHits", kCached,
                {"-size", "320x240", "-image", "pics/zorvik.png"}, 0, kHitLines, "", kEntry},
        HitCase{"TargetNameSharesTheEntry", kCached,
                {"-size", "TESSALY", "-image", "zorvik.jpg"}, 0, kHitLines, "", kEntry},
        HitCase{"ZerosAndSignShareTheEntry", kCached,
                {"-size", "+0320X240", "-image", "/nowhere/zorvik.png"}, 0, kHitLines, "", kEntry},
        HitCase{"ShortNameCandidateIsNeverOpened", cachedWith({{"images/zorvik.png", "not png"}}),
                {"-size", "320x240", "-image", "zorvik"}, 0, kHitLines, "", kEntry},
        HitCase{"PredefinedVariantThenCached",
                cachedWith({{"images/zorvik_320x240.png", "x"}, {"images/zorvik.png", "x"}}),
                {"-size", "320x240", "-image", "zorvik"}, 0,
                "Using predefined: images/zorvik_320x240.png\n" + kHitLines, "", kEntry},
        HitCase{"ShortNameWithoutCandidateFailsThoughCached", kCached,
                {"-size", "320x240", "-image", "zorvik"}, 1, "",
                "TS image not found for short name \"zorvik\" in directory \"images\"\n"
                "Expected one of: zorvik_320x240.png, zorvik.png, zorvik.jpg, ...\n",
                std::nullopt},
        HitCase{"EmptyEntryIsCopiedEmpty", {{"cache/zorvik_320x240.bin", ""}},
                {"-size", "320x240", "-image", "zorvik.png"}, 0, kHitLines, "", ""},
        HitCase{"EntryIsCopiedUnchecked", {{"cache/zorvik_320x240.bin", "NOT hex\n"}},
                {"-size", "320x240", "-image", "zorvik.png"}, 0, kHitLines, "", "NOT hex\n"},
        HitCase{"DotSlashCacheDirPrintedCleaned", kCached,
                {"-size", "320x240", "-image", "zorvik.png", "-cache-dir", "./cache/"}, 0,
                kHitLines, "", kEntry},
        HitCase{"EmptyCacheDirIsTheWorkingDirectory", {{"zorvik_320x240.bin", kEntry}},
                {"-size", "320x240", "-image", "zorvik.png", "-cache-dir", ""}, 0,
                "Using cached: zorvik_320x240.bin\nWritten: logo.bin (320x240)\n", "", kEntry},
        HitCase{"NestedCacheDirJoined", {{"a/c/zorvik_160x128.bin", kEntry}},
                {"-size", "pellori", "-image", "zorvik.png", "-cache-dir", "a//b/../c/"}, 0,
                "Using cached: a/c/zorvik_160x128.bin\nWritten: logo.bin (160x128)\n", "", kEntry},
        HitCase{"OutputNamedAsTyped", cachedWith({{"out/keep", ""}}),
                {"-size", "320x240", "-image", "zorvik.png", "-output", "./out//x.bin"}, 0,
                "Using cached: cache/zorvik_320x240.bin\nWritten: ./out//x.bin (320x240)\n", "",
                kEntry, {}, "out/x.bin"},
        HitCase{"UnwritableOutputOnTheHitRoad", kCached,
                {"-size", "320x240", "-image", "zorvik.png", "-output", "missing/x.bin"}, 1,
                "Using cached: cache/zorvik_320x240.bin\n",
                "TS cannot write output missing/x.bin: open missing/x.bin: no such file or "
                "directory\n",
                std::nullopt},
        // Misses whose load fails: the cache is never touched.
        HitCase{"LetterCaseIsPartOfTheKey", {{"cache/Zorvik_320x240.bin", kEntry}},
                {"-size", "320x240", "-image", "zorvik.png"}, 1, "", kCannotOpenZorvik,
                std::nullopt, {"cache/zorvik_320x240.bin"}},
        HitCase{"AnotherSizeIsNeverReused", {{"cache/zorvik_160x128.bin", kEntry}},
                {"-size", "320x240", "-image", "zorvik.png"}, 1, "", kCannotOpenZorvik,
                std::nullopt, {"cache/zorvik_320x240.bin"}},
        HitCase{"DirectoryAtTheEntryIsAMiss", {{"cache/zorvik_320x240.bin/keep", ""}},
                {"-size", "320x240", "-image", "zorvik.png"}, 1, "", kCannotOpenZorvik,
                std::nullopt},
        HitCase{"FailedLoadCreatesNoCacheDir", {},
                {"-size", "320x240", "-image", "zorvik.png", "-cache-dir", "a/b"}, 1, "",
                kCannotOpenZorvik, std::nullopt, {"a"}}),
    [](const auto& info) { return info.param.name; });

// A cache directory that the run cannot open for locking (no read permission) must not
// break the run: the look-up goes on without the lock and still hits.
TEST_F(E2eTest, CacheDirThatCannotBeLockedStillHits) {
  makeFiles(dir(), kCached);
  fs::create_directories(dir() / "out");
  fs::permissions(dir(), fs::perms(0755));
  fs::permissions(dir() / "out", fs::perms(0777));
  fs::permissions(dir() / "cache", fs::perms(0333));
  const std::vector<std::string> args = {"-size", "320x240", "-image", "zorvik.png", "-output",
                                         "out/logo.bin"};
  // Root reads any directory; run as nobody so that the permission counts.
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                             "--clear-groups"};
  RunResult r = runProgram(PIXFORGE_BINARY, "pixforge", args, dir(), {"PWD=" + dir().string()},
                           getuid() == 0 ? asNobody : std::vector<std::string>{});
  if (r.status == 127) GTEST_SKIP() << "cannot start pixforge through setpriv: " << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Using cached: cache/zorvik_320x240.bin\nWritten: out/logo.bin (320x240)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFileOrFail(dir() / "out" / "logo.bin"), kEntry);
}

}  // namespace
