// The conversion cache seen from outside: which runs hit, what the hit road prints and
// writes, and what a miss leaves in the cache directory.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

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
  std::string notOnWindows = "";  // why the case does not apply to a Windows program
};

void PrintTo(const HitCase& c, std::ostream* os) { *os << c.name; }

class CacheHitTest : public E2eTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(CacheHitTest, Run) {
  const HitCase& c = GetParam();
  if (!c.notOnWindows.empty() && testingWindows()) GTEST_SKIP() << notOnWindows(c.notOnWindows);
  makeFiles(dir(), c.files);
  RunResult r = run(c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, expectedText(c.out, dir()));
  EXPECT_EQ(r.err, expectedText(c.err, dir()));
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
    "TS cannot open image $DIR/zorvik.png: open $DIR/zorvik.png: " + reasonText(Reason::kNoSuchFile) +
    "\n";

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
                "TS cannot write output missing/x.bin: open missing/x.bin: " +
                    reasonText(Reason::kNoSuchPath) + "\n",
                std::nullopt},
        // Misses whose load fails: the cache is never touched.
        HitCase{"LetterCaseIsPartOfTheKey", {{"cache/Zorvik_320x240.bin", kEntry}},
                {"-size", "320x240", "-image", "zorvik.png"}, 1, "", kCannotOpenZorvik,
                std::nullopt, {"cache/zorvik_320x240.bin"}, "logo.bin",
                "Windows' file names ignore letter case: the entry Zorvik_320x240.bin is "
                "zorvik_320x240.bin there"},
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
  std::string why;
  const std::vector<std::string> prefix = withoutRootPrivileges(PIXFORGE_BINARY, why);
  if (!why.empty()) GTEST_SKIP() << why;
  RunResult r = runProgram(PIXFORGE_BINARY, "pixforge", args, dir(), {"PWD=" + dir().string()},
                           prefix);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expectedText("Using cached: cache/zorvik_320x240.bin\nWritten: out/logo.bin (320x240)\n", dir()));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFileOrFail(dir() / "out" / "logo.bin"), kEntry);
}

}  // namespace

// ---- The miss road: a real source image is decoded, converted and stored. ----

namespace {

// A 2x1 PNG that converts, unscaled, to exactly these twelve bytes.
const char kSmallSource[] = "png/worked_example.png";
const std::string kSmallText = "ff0000808080";
// A 9x9 PNG; at 320x240 it is scaled, and the entry is 460800 bytes: large enough that
// writing it takes a while and can stop part-way.
const char kLargeSource[] = "png/rgb8_9x9.png";
constexpr size_t kLargeBytes = 320 * 240 * 6;

class CacheMissTest : public E2eTest {
 protected:
  // kRounds rounds of kRuns runs at once on an empty cache, each checked against a lone run.
  void concurrentRuns(int kRuns, int kRounds);

  // The lines of a miss of zorvik.png in dir() at 2x1, with cacheLine in place of "Cached".
  std::string missLines(const std::string& cacheLine, const std::string& output = "logo.bin") {
    return expectedText("Loaded: $DIR/zorvik.png (png, 2x1)\n" + cacheLine + "Generated: " + output +
                            " (2x1, 12 bytes)\n",
                        dir());
  }
  std::string largeMissLines(const std::string& cacheLine, const std::string& output) {
    return expectedText("Loaded: $DIR/zorvik.png (png, 9x9)\nResizing to 320x240...\n" + cacheLine +
                            "Generated: " + output + " (320x240, 460800 bytes)\n",
                        dir());
  }
};

TEST_F(CacheMissTest, MissStoresThenTheSameKeyHits) {
  copyFixture(kSmallSource, "zorvik.png");
  const mode_t previous = ::umask(022);
  RunResult miss = run({"-size", "2x1", "-image", "zorvik.png"});
  ::umask(previous);
  EXPECT_EQ(miss.status, 0);
  EXPECT_EQ(miss.out, missLines("Cached: cache/zorvik_2x1.bin\n"));
  EXPECT_EQ(miss.err, "");
  EXPECT_EQ(readFileOrFail(dir() / "logo.bin"), kSmallText);
  EXPECT_EQ(readFileOrFail(dir() / "cache/zorvik_2x1.bin"), kSmallText);
  EXPECT_EQ(fs::status(dir() / "cache").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir() / "cache/zorvik_2x1.bin").permissions(), fs::perms(0644));

  // The source is gone, and a short name of the same base name finds only a non-image:
  // both still hit, since neither is opened.
  fs::remove(dir() / "zorvik.png");
  makeFiles(dir(), {{"images/zorvik.png", "not an image"}});
  for (const char* image : {"zorvik.png", "zorvik"}) {
    RunResult hit = run({"-size", "2X1", "-image", image, "-output", "again.bin"});
    EXPECT_EQ(hit.status, 0) << image;
    EXPECT_EQ(hit.out, expectedText("Using cached: cache/zorvik_2x1.bin\nWritten: again.bin (2x1)\n", dir())) << image;
    EXPECT_EQ(hit.err, "") << image;
    EXPECT_EQ(readFileOrFail(dir() / "again.bin"), kSmallText) << image;
  }
}

TEST_F(CacheMissTest, TargetNameAndItsSizeShareOneEntry) {
  copyFixture(kLargeSource, "zorvik.png");
  RunResult miss = run({"-size", "tessaly", "-image", "zorvik.png"});
  EXPECT_EQ(miss.status, 0) << miss.err;
  EXPECT_EQ(miss.out, largeMissLines("Cached: cache/zorvik_320x240.bin\n", "logo.bin"));
  const std::string generated = readFileOrFail(dir() / "logo.bin");
  EXPECT_EQ(generated.size(), kLargeBytes);

  fs::remove(dir() / "zorvik.png");
  RunResult hit = run({"-size", "320x240", "-image", "zorvik.png", "-output", "again.bin"});
  EXPECT_EQ(hit.status, 0) << hit.err;
  EXPECT_EQ(hit.out, expectedText("Using cached: cache/zorvik_320x240.bin\nWritten: again.bin (320x240)\n", dir()));
  EXPECT_TRUE(readFileOrFail(dir() / "again.bin") == generated);
}

struct StoreCase {
  std::string name;
  std::map<std::string, std::string> files;  // made before the run; a "/keep" makes a directory
  std::vector<std::string> cacheDirArg;      // {"-cache-dir", value}, or nothing
  std::string cacheLine;                     // on standard output, or ""
  std::string err;
  std::string entry;                         // where the entry must be, or "" for nowhere
  std::vector<std::string> absent = {};
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class CacheStoreTest : public CacheMissTest, public ::testing::WithParamInterface<StoreCase> {};

// Whatever happens to the store, the output is written and the run succeeds.
TEST_P(CacheStoreTest, StoreThenOutput) {
  const StoreCase& c = GetParam();
  copyFixture(kSmallSource, "zorvik.png");
  makeFiles(dir(), c.files);
  std::vector<std::string> args = {"-size", "2x1", "-image", "zorvik.png"};
  args.insert(args.end(), c.cacheDirArg.begin(), c.cacheDirArg.end());
  RunResult r = run(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, missLines(c.cacheLine));
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(readFileOrFail(dir() / "logo.bin"), kSmallText);
  if (!c.entry.empty()) {
    EXPECT_EQ(readFileOrFail(dir() / c.entry), kSmallText);
  }
  for (const std::string& path : c.absent) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / path))) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CacheStoreTest,
    ::testing::Values(
        StoreCase{"NestedCacheDirCreated", {}, {"-cache-dir", "a/b/c"},
                  "Cached: a/b/c/zorvik_2x1.bin\n", "", "a/b/c/zorvik_2x1.bin"},
        StoreCase{"DotSlashCacheDirPrintedCleaned", {}, {"-cache-dir", "./cache/"},
                  "Cached: cache/zorvik_2x1.bin\n", "", "cache/zorvik_2x1.bin"},
        StoreCase{"CacheDirIsARegularFile", {{"cache", "x"}}, {}, "",
                  "TS Warning: cannot create cache dir cache: mkdir cache: " +
                      onPlatform("not a directory", "File already exists.") + "\n",
                  ""},
        StoreCase{"DotSlashCacheDirAsTypedInTheWarning", {{"cache", "x"}},
                  {"-cache-dir", "./cache/"}, "",
                  "TS Warning: cannot create cache dir ./cache/: mkdir ./cache/: " +
                      reasonText(Reason::kFileExists) + "\n",
                  ""},
        StoreCase{"ParentOfCacheDirIsAFile", {{"f", "x"}}, {"-cache-dir", "./f/cache"}, "",
                  "TS Warning: cannot create cache dir ./f/cache: mkdir ./f: " +
                      onPlatform("not a directory", "File already exists.") + "\n",
                  ""},
        StoreCase{"EmptyCacheDirStoresNothing", {}, {"-cache-dir", ""}, "",
                  "TS Warning: cannot create cache dir : mkdir : " + reasonText(Reason::kNoSuchPath) +
                      "\n",
                  "",
                  {"zorvik_2x1.bin"}},
        StoreCase{"DirectoryAtTheEntry", {{"cache/zorvik_2x1.bin/keep", ""}}, {}, "",
                  "TS Warning: cannot save cache " + shownRelative("cache/zorvik_2x1.bin") +
                      ": open " + shownRelative("cache/zorvik_2x1.bin") + ": " +
                      onPlatform("is a directory", "Access denied.") + "\n",
                  ""}),
    [](const auto& info) { return info.param.name; });

// The store comes before the output: a run that cannot write its output has stored its
// entry already, and the next run hits.
TEST_F(CacheMissTest, UnwritableOutputAfterTheStore) {
  copyFixture(kSmallSource, "zorvik.png");
  RunResult r = run({"-size", "2x1", "-image", "zorvik.png", "-output", "missing/x.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expectedText("Loaded: $DIR/zorvik.png (png, 2x1)\nCached: cache/zorvik_2x1.bin\n", dir()));
  EXPECT_EQ(r.err, "TS cannot write output missing/x.bin: open missing/x.bin: " +
                       reasonText(Reason::kNoSuchPath) + "\n");
  EXPECT_EQ(readFileOrFail(dir() / "cache/zorvik_2x1.bin"), kSmallText);

  RunResult hit = run({"-size", "2x1", "-image", "zorvik.png"});
  EXPECT_EQ(hit.out, expectedText("Using cached: cache/zorvik_2x1.bin\nWritten: logo.bin (2x1)\n", dir()));
}

// A cache directory the run cannot open for locking: the store goes on without the lock.
TEST_F(CacheMissTest, CacheDirThatCannotBeLockedStillStores) {
  copyFixture(kSmallSource, "zorvik.png");
  fs::create_directories(dir() / "cache");
  fs::create_directories(dir() / "out");
  fs::permissions(dir(), fs::perms(0755));
  fs::permissions(dir() / "out", fs::perms(0777));
  fs::permissions(dir() / "cache", fs::perms(0333));
  std::string why;
  const std::vector<std::string> prefix = withoutRootPrivileges(PIXFORGE_BINARY, why);
  if (!why.empty()) GTEST_SKIP() << why;
  RunResult r = runProgram(PIXFORGE_BINARY, "pixforge",
                           {"-size", "2x1", "-image", "zorvik.png", "-output", "out/logo.bin"},
                           dir(), {"PWD=" + dir().string()}, prefix);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, missLines("Cached: cache/zorvik_2x1.bin\n", "out/logo.bin"));
  EXPECT_EQ(readFileOrFail(dir() / "cache/zorvik_2x1.bin"), kSmallText);
}

// Many build jobs at once on one cache directory and one key, from an empty cache each
// round: whether a run stores or hits, its output is the same whole text. Under Wine, where
// a run costs a hundred times more, two and four at once.
TEST_F(CacheMissTest, ConcurrentRunsAllWriteTheWholeText) {
  for (const int runs : onPlatform(std::vector<int>{16}, std::vector<int>{2, 4})) {
    SCOPED_TRACE(std::to_string(runs) + " runs at once");
    concurrentRuns(runs, 10);
  }
}

void CacheMissTest::concurrentRuns(const int kRuns, const int kRounds) {
  copyFixture(kLargeSource, "zorvik.png");
  RunResult single = run({"-size", "320x240", "-image", "zorvik.png", "-cache-dir", "solo"});
  ASSERT_EQ(single.status, 0) << single.err;
  const std::string reference = readFileOrFail(dir() / "logo.bin");
  ASSERT_EQ(reference.size(), kLargeBytes);
  fs::create_directories(dir() / "out");

  int stored = 0, hits = 0;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(dir() / "cache");
    std::vector<RunResult> results(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.emplace_back([&, i] {
        results[i] = run({"-size", "320x240", "-image", "zorvik.png", "-output",
                          "out/" + std::to_string(i) + ".bin"});
      });
    }
    for (std::thread& t : runs) t.join();
    for (int i = 0; i < kRuns; ++i) {
      const std::string output = "out/" + std::to_string(i) + ".bin";
      const RunResult& r = results[i];
      EXPECT_EQ(r.status, 0) << "round " << round << " run " << i << ": " << r.err;
      EXPECT_EQ(r.err, "") << "round " << round << " run " << i;
      const bool hit = r.out.rfind("Using cached: ", 0) == 0;
      (hit ? hits : stored)++;
      EXPECT_EQ(r.out, hit ? expectedText("Using cached: cache/zorvik_320x240.bin\nWritten: " +
                                              output + " (320x240)\n",
                                          dir())
                           : largeMissLines("Cached: cache/zorvik_320x240.bin\n", output))
          << "round " << round << " run " << i;
      const std::string written = readFileOrFail(dir() / output);
      EXPECT_TRUE(written == reference)
          << "round " << round << " run " << i << " wrote " << written.size() << " bytes";
    }
    EXPECT_TRUE(readFileOrFail(dir() / "cache/zorvik_320x240.bin") == reference);
  }
  std::printf("%d runs stored the entry, %d hit it\n", stored, hits);
}

// What tells an entry that a store never finished from a complete one lies outside its
// bytes: on Linux the owner's read bit, on Windows the hidden and system attributes
// together (Wine keeps them in the extended attribute user.DOSATTRIB). An entry without
// the owner's read bit is a miss for every user, root included, who could open it; the
// store then rewrites it in place. Bits set by hand are kept; the bits that a cut store
// left (its sticky bit tells them) give way to a new entry's. Nothing else counts: the
// sticky bit alone, or the hidden attribute alone, is still a hit.
struct MarkCase {
  std::string name;
  Platform platform;
  std::optional<fs::perms> bits;        // of the entry, set by hand
  std::string attributes;               // user.DOSATTRIB, or ""
  bool hit;
  std::optional<fs::perms> bitsAfter;   // after the miss's store; nullopt: a new entry's
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class CacheMarkTest : public CacheMissTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(CacheMarkTest, MarkedEntryIsAMissAndIsStoredAgain) {
  const MarkCase& c = GetParam();
  if (c.platform != testedPlatform()) {
    GTEST_SKIP() << (c.platform == Platform::kLinux ? "Linux's mark, the owner's read bit"
                                                    : "Windows' mark, the entry's attributes");
  }
  copyFixture(kSmallSource, "zorvik.png");
  const fs::path entry = dir() / "cache/zorvik_2x1.bin";
  makeFiles(dir(), {{"cache/zorvik_2x1.bin", "short"}});
  if (c.bits) fs::permissions(entry, *c.bits);
  if (!c.attributes.empty() &&
      setxattr(entry.c_str(), "user.DOSATTRIB", c.attributes.data(), c.attributes.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no extended attributes: " << std::strerror(errno);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  RunResult r = run({"-size", "2x1", "-image", "zorvik.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (c.hit) {
    EXPECT_EQ(r.out, expectedText("Using cached: cache/zorvik_2x1.bin\nWritten: logo.bin (2x1)\n", dir()));
    EXPECT_EQ(readFileOrFail(dir() / "logo.bin"), "short");
    return;
  }
  EXPECT_EQ(r.out, missLines("Cached: cache/zorvik_2x1.bin\n"));
  EXPECT_EQ(readFileOrFail(dir() / "logo.bin"), kSmallText);
  if (c.platform == Platform::kLinux) {
    EXPECT_EQ(fs::status(entry).permissions(), c.bitsAfter.value_or(fs::perms(0644 & ~mask)));
    if (c.bitsAfter) return;  // still unreadable: a miss every time, as it always was
  }
  EXPECT_EQ(readFileOrFail(entry), kSmallText);
  RunResult again = run({"-size", "2x1", "-image", "zorvik.png", "-output", "again.bin"});
  EXPECT_EQ(again.out, expectedText("Using cached: cache/zorvik_2x1.bin\nWritten: again.bin (2x1)\n", dir()));
  EXPECT_EQ(readFileOrFail(dir() / "again.bin"), kSmallText);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, CacheMarkTest,
    ::testing::Values(
        MarkCase{"UnreadableByHand", Platform::kLinux, fs::perms(0200), "", false, fs::perms(0200)},
        MarkCase{"UnreadableByHandForTheGroupToo", Platform::kLinux, fs::perms(0260), "", false,
                 fs::perms(0260)},
        MarkCase{"LeftByACutStore", Platform::kLinux, fs::perms(01200), "", false, std::nullopt},
        MarkCase{"StickyButReadable", Platform::kLinux, fs::perms(01644), "", true, std::nullopt},
        MarkCase{"HiddenAndSystem", Platform::kWindows, std::nullopt, "0x6", false, std::nullopt},
        MarkCase{"HiddenOnly", Platform::kWindows, std::nullopt, "0x2", true, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A store whose write stops part-way must leave no short entry behind: every later run
// would take it as a hit. The next run misses and stores the whole text.
class CacheFaultTest : public CacheMissTest {
 protected:
  void expectNextRunStoresTheWholeText() {
    RunResult next = run({"-size", "320x240", "-image", "zorvik.png", "-output", "next.bin"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, largeMissLines("Cached: cache/zorvik_320x240.bin\n", "next.bin"));
    EXPECT_EQ(readFileOrFail(dir() / "cache/zorvik_320x240.bin").size(), kLargeBytes);
  }
  const std::string kSaveWarning = "TS Warning: cannot save cache " +
                                    shownRelative("cache/zorvik_320x240.bin") + ": write " +
                                    shownRelative("cache/zorvik_320x240.bin") + ": ";
};

TEST_F(CacheFaultTest, FullFileSystemPartWay) {
  copyFixture(kLargeSource, "zorvik.png");
  // 64 KiB hold only the start of the 460800-byte entry.
  TestMounts mounts;
  if (std::string why = mounts.tmpfs(dir() / "cache", 64 << 10); !why.empty()) GTEST_SKIP() << why;
  RunResult r = run({"-size", "320x240", "-image", "zorvik.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kSaveWarning + reasonText(Reason::kNoSpace) + "\n");
  EXPECT_EQ(r.out, largeMissLines("", "logo.bin"));
  EXPECT_EQ(readFileOrFail(dir() / "logo.bin").size(), kLargeBytes);
  EXPECT_TRUE(fs::is_empty(dir() / "cache")) << "the short entry must be removed";
  mounts.undo();
  expectNextRunStoresTheWholeText();
}

TEST_F(CacheFaultTest, FileSizeLimitPartWay) {
  if (std::string why = notOnWindows("a file-size limit (RLIMIT_FSIZE) is Linux's; Windows has none");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (std::string why = needPrlimit(); !why.empty()) GTEST_SKIP() << why;
  copyFixture(kLargeSource, "zorvik.png");
  // The output goes to /dev/null, which the limit does not concern; the entry stops at
  // 100000 bytes.
  RunResult r = runProgram(PIXFORGE_BINARY, "pixforge",
                           {"-size", "320x240", "-image", "zorvik.png", "-output", "/dev/null"},
                           dir(), {"PWD=" + dir().string()}, {"prlimit", "--fsize=100000"});
  EXPECT_EQ(r.status, 0) << "a write past the limit must not kill the run";
  EXPECT_EQ(r.err, kSaveWarning + "file too large\n");
  EXPECT_EQ(r.out, largeMissLines("", "/dev/null"));
  EXPECT_TRUE(fs::is_directory(dir() / "cache"));
  EXPECT_FALSE(fs::exists(dir() / "cache/zorvik_320x240.bin"));
  expectNextRunStoresTheWholeText();
}

}  // namespace
