// The WebAssembly program under Node (scripts/wasm-check): its cache lock, a lock file of
// its own where Node has no flock (docs/web.md).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

class NodeLockTest : public E2eTest {
 protected:
  // Where the launcher keeps the lock of `dir`: the user's directory under Node's
  // temporary directory, a file named after the directory's device and inode.
  static fs::path lockFileOf(const fs::path& dir) {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    struct stat st {};
    EXPECT_EQ(::stat(dir.c_str(), &st), 0);
    return base / ("pixforge-locks-" + std::to_string(::getuid())) /
           (std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
  }

  // The id of a process that has ended.
  static pid_t endedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
  }
};

// A run killed while it held the lock leaves its lock file: the next run takes it over
// (it would otherwise wait for ever), stores its entry, and leaves no lock behind.
TEST_F(NodeLockTest, TheLockOfAnEndedRunIsTakenOver) {
  if (!testingNode()) GTEST_SKIP() << "for the WebAssembly program under Node";
  copyFixture("reliability/uniform.png", "logo.png");
  fs::create_directories(dir() / "cache");
  const fs::path lock = lockFileOf(dir() / "cache");
  fs::create_directories(lock.parent_path());
  std::ofstream(lock) << endedProcess();
  const RunResult r = run({"-size", "4x3", "-image", "logo.png", "-output", "out.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir() / "cache" / "logo_4x3.bin"));
  EXPECT_FALSE(fs::exists(lock)) << "the lock stays";
}

// The lock lives outside the cache directory, which holds nothing but entries, and goes
// with the run.
TEST_F(NodeLockTest, NothingButEntriesInTheCacheAndNoLockLeft) {
  if (!testingNode()) GTEST_SKIP() << "for the WebAssembly program under Node";
  copyFixture("reliability/uniform.png", "logo.png");
  const RunResult r = run({"-size", "4x3", "-image", "logo.png", "-output", "out.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir() / "cache")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"logo_4x3.bin"});
  EXPECT_FALSE(fs::exists(lockFileOf(dir() / "cache")));
}

}  // namespace
