#include "cache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "fs.h"
#include "temp_dir_test_util.h"

namespace fs = std::filesystem;

namespace {

// A payload as large as a 320x240 entry, so that writing it takes many system calls and
// a torn read has room to happen.
const std::string kEntry = [] {
  std::string text;
  for (int i = 0; i < 76800; ++i) text += "0a1b2c";
  text.replace(0, 6, "ff0000");
  return text;
}();

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string withoutTimestamps(const std::string& text) {
  static const std::regex stamp(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_replace(text, stamp, "$1TS ");
}

// Gives the test a window in which an unguarded reader or writer would show itself. No
// assertion depends on how long anything takes: a correct implementation passes whatever
// the scheduling.
void giveOthersTime() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

class CacheTest : public TempDirTest {
 protected:
  struct Printed {
    std::string out, err;
  };
  static Printed store(const std::string& cacheDir, const std::string& cacheFile,
                       const std::string& data) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    storeInCache(cacheDir, cacheFile, data);
    Printed printed;
    printed.out = ::testing::internal::GetCapturedStdout();
    printed.err = withoutTimestamps(::testing::internal::GetCapturedStderr());
    return printed;
  }
};

TEST_F(CacheTest, FileNameIsBaseNameAndSizeInTheDirectoryAsJoined) {
  const std::tuple<const char*, const char*, resolution, const char*> cases[] = {
      {"cache", "zorvik", {320, 240}, "cache/zorvik_320x240.bin"},
      {"./cache/", "zorvik", {320, 240}, "cache/zorvik_320x240.bin"},
      {"", "zorvik", {320, 240}, "zorvik_320x240.bin"},
      {"a//b/../c", "Zorvik", {160, 128}, "a/c/Zorvik_160x128.bin"},
      {"cache", "photo.final", {1, 1}, "cache/photo.final_1x1.bin"},
      {"cache", "", {2, 3}, "cache/_2x3.bin"},
  };
  for (const auto& [cacheDir, baseName, res, want] : cases) {
    EXPECT_EQ(lookUpCache(cacheDir, baseName, res).cacheFile, want) << cacheDir;
  }
}

TEST_F(CacheTest, AnyReadableFileIsAHitAnyFailureAMiss) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* cacheDir;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"no directory", [] {}, "cache", std::nullopt},
      {"no file", [] { fs::create_directory("cache"); }, "cache", std::nullopt},
      {"entry", [] { fs::create_directory("cache"); writeFile("cache/k_1x1.bin", "abcdef"); },
       "cache", "abcdef"},
      {"empty entry", [] { fs::create_directory("cache"); writeFile("cache/k_1x1.bin", ""); },
       "cache", ""},
      {"entry of the wrong length", [] {
         fs::create_directory("cache");
         writeFile("cache/k_1x1.bin", "not panel text\n");
       }, "cache", "not panel text\n"},
      {"directory at the file's place", [] { fs::create_directories("cache/k_1x1.bin"); },
       "cache", std::nullopt},
      {"cache dir is a file", [] { writeFile("cache", "abcdef"); }, "cache", std::nullopt},
      {"empty cache dir", [] { writeFile("k_1x1.bin", "abcdef"); }, "", "abcdef"},
      {"nested cache dir", [] {
         fs::create_directories("a/b/c");
         writeFile("a/b/c/k_1x1.bin", "abcdef");
       }, "a/b/c/", "abcdef"},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    for (const char* path : {"cache", "k_1x1.bin", "a"}) fs::remove_all(path, ignored);
    c.setUp();
    EXPECT_EQ(lookUpCache(c.cacheDir, "k", {1, 1}).bytes, c.want) << c.name;
  }
}

// A store holds the exclusive lock from before it creates the file until after it closed
// it. A look-up that comes in between, when the file exists but is still empty, must wait
// and then see the whole entry, not take the empty file as a hit.
TEST_F(CacheTest, LookUpWaitsForAStoreInProgress) {
  fs::create_directory("cache");
  auto writer = std::make_unique<DirectoryLock>("cache", DirectoryLock::Kind::exclusive);
  ASSERT_TRUE(writer->held());
  writeFile("cache/k_320x240.bin", "");

  std::atomic<bool> done = false;
  CacheLookup seen;
  std::thread reader([&] {
    seen = lookUpCache("cache", "k", {320, 240});
    done = true;
  });
  giveOthersTime();
  const bool finishedWhileLocked = done;
  writeFile("cache/k_320x240.bin", kEntry);
  writer.reset();
  reader.join();

  EXPECT_FALSE(finishedWhileLocked);
  ASSERT_TRUE(seen.bytes.has_value());
  EXPECT_EQ(seen.bytes->size(), kEntry.size());
  EXPECT_TRUE(*seen.bytes == kEntry);
}

// The other direction: a store must not truncate a file that a look-up is reading.
TEST_F(CacheTest, StoreWaitsForLookUpsInProgress) {
  fs::create_directory("cache");
  writeFile("cache/k_1x1.bin", "old");
  auto reader = std::make_unique<DirectoryLock>("cache", DirectoryLock::Kind::shared);
  ASSERT_TRUE(reader->held());

  std::atomic<bool> done = false;
  std::thread writer([&] {
    storeInCache("cache", "cache/k_1x1.bin", "new");
    done = true;
  });
  giveOthersTime();
  const bool finishedWhileLocked = done;
  const std::string seenWhileLocked = contentOf("cache/k_1x1.bin");
  ::testing::internal::CaptureStdout();
  reader.reset();
  writer.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cached: cache/k_1x1.bin\n");

  EXPECT_FALSE(finishedWhileLocked);
  EXPECT_EQ(seenWhileLocked, "old");
  EXPECT_EQ(contentOf("cache/k_1x1.bin"), "new");
}

TEST_F(CacheTest, StoreCreatesTheDirectoriesAndTheFile) {
  const mode_t previous = ::umask(022);
  const Printed printed = store("a/b/c", "a/b/c/k_1x1.bin", "abcdef");
  ::umask(previous);
  EXPECT_EQ(printed.out, "Cached: a/b/c/k_1x1.bin\n");
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(contentOf("a/b/c/k_1x1.bin"), "abcdef");
  EXPECT_EQ(fs::status("a/b/c/k_1x1.bin").permissions(), fs::perms(0644));
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(fs::status(d).permissions(), fs::perms(0755)) << d;
  }
}

TEST_F(CacheTest, StoreFailuresGiveOneWarningAndLeaveNoFile) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* cacheDir;
    const char* cacheFile;
    const char* warning;
  };
  const Case cases[] = {
      {"cache dir is a file", [] { writeFile("cache", "x"); }, "cache", "cache/k_1x1.bin",
       "Warning: cannot create cache dir cache: mkdir cache: not a directory"},
      {"parent is a file", [] { writeFile("f", "x"); }, "./f/sub/", "f/sub/k_1x1.bin",
       "Warning: cannot create cache dir ./f/sub/: mkdir ./f: not a directory"},
      {"empty cache dir", [] {}, "", "k_1x1.bin",
       "Warning: cannot create cache dir : mkdir : no such file or directory"},
      {"directory at the file's place", [] { fs::create_directories("cache/k_1x1.bin"); },
       "cache", "cache/k_1x1.bin",
       "Warning: cannot save cache cache/k_1x1.bin: open cache/k_1x1.bin: is a directory"},
      {"write fails", [] {
         fs::create_directory("cache");
         fs::create_symlink("/dev/full", "cache/k_1x1.bin");
       }, "cache", "cache/k_1x1.bin",
       "Warning: cannot save cache cache/k_1x1.bin: write cache/k_1x1.bin: no space left on "
       "device"},
  };
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this machine has no /dev/full";
  for (const Case& c : cases) {
    std::error_code ignored;
    for (const char* path : {"cache", "f", "k_1x1.bin"}) fs::remove_all(path, ignored);
    c.setUp();
    const Printed printed = store(c.cacheDir, c.cacheFile, "abcdef");
    EXPECT_EQ(printed.out, "") << c.name;
    EXPECT_EQ(printed.err, std::string("TS ") + c.warning + "\n") << c.name;
    EXPECT_FALSE(fs::is_regular_file(c.cacheFile)) << c.name;
  }
  // The failed write removed the link rather than leave a path that reads without end.
  EXPECT_FALSE(fs::exists(fs::symlink_status("cache/k_1x1.bin")));
}

// Runs body in a child process with standard output and error sent to a file; returns
// the wait status.
int inChild(const std::function<void()>& body, const std::string& log = "/dev/null") {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    body();
    _exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A write that stops part-way (here at the file-size limit, after a first short write)
// must not leave the short file that every later run would take as a hit, and must not
// end the run either.
TEST_F(CacheTest, StoreCutShortPartWayLeavesNoFile) {
  const int status = inChild(
      [] {
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        storeInCache("cache", "cache/k_320x240.bin", kEntry);
        // Still alive: the run would go on to write its output.
        printf("after store\n");
        fflush(stdout);
      },
      "log");
  ASSERT_TRUE(WIFEXITED(status)) << "the store killed the process, signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(withoutTimestamps(contentOf("log")),
            "TS Warning: cannot save cache cache/k_320x240.bin: write cache/k_320x240.bin: "
            "file too large\nafter store\n");
  EXPECT_TRUE(fs::is_directory("cache"));
  EXPECT_FALSE(fs::exists("cache/k_320x240.bin"));
}

// A termination request that arrives while the file is written takes effect only once the
// file is whole. The cache file is a FIFO here, so the test decides when the write ends.
TEST_F(CacheTest, TerminationDuringTheWriteWaitsForTheWholeFile) {
  fs::create_directory("cache");
  ASSERT_EQ(::mkfifo("cache/k_320x240.bin", 0644), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    storeInCache("cache", "cache/k_320x240.bin", kEntry);
    _exit(0);
  }
  int fd = ::open("cache/k_320x240.bin", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string received;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    // The first bytes show the store in the middle of its write, which holds the signals
    // (its open of the FIFO does not: a signal there ends it before it writes anything);
    // the entry is larger than the pipe holds, so the store is still writing.
    if (received.empty()) ::kill(pid, SIGTERM);
    received.append(buf, size_t(n));
  }
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(received.size(), kEntry.size());
  ASSERT_TRUE(WIFSIGNALED(status)) << "the request must still end the process";
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Waiting for the lock, on the other hand, stays interruptible: a run stuck behind another
// can still be stopped, and then writes nothing.
TEST_F(CacheTest, TerminationWhileWaitingForTheLockWritesNothing) {
  fs::create_directory("cache");
  writeFile("cache/k_1x1.bin", "old");
  auto reader = std::make_unique<DirectoryLock>("cache", DirectoryLock::Kind::shared);
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    storeInCache("cache", "cache/k_1x1.bin", "new");
    _exit(0);
  }
  giveOthersTime();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  reader.reset();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(contentOf("cache/k_1x1.bin"), "old");
}

// Processes storing and looking up one key at once: every hit is the whole entry.
TEST_F(CacheTest, ConcurrentStoresAndLookUpsNeverShowATornEntry) {
  constexpr int kWriters = 6, kReaders = 6, kRounds = 40;
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters + kReaders; ++i) {
    const bool writer = i < kWriters;
    pid_t pid = fork();
    if (pid == 0) {
      int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, STDOUT_FILENO);
      int torn = 0;
      for (int round = 0; round < kRounds; ++round) {
        if (writer) {
          storeInCache("cache", "cache/k_320x240.bin", kEntry);
        } else {
          CacheLookup seen = lookUpCache("cache", "k", {320, 240});
          if (seen.bytes && *seen.bytes != kEntry) ++torn;
        }
      }
      _exit(torn == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  int failedReaders = 0, failedWriters = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ::waitpid(children[i], &status, 0);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) ++(int(i) < kWriters ? failedWriters : failedReaders);
  }
  EXPECT_EQ(failedWriters, 0);
  EXPECT_EQ(failedReaders, 0) << "readers saw a short or partly written entry";
  EXPECT_TRUE(contentOf("cache/k_320x240.bin") == kEntry);
}

}  // namespace
