#include "fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir_test_util.h"

namespace fs = std::filesystem;

namespace {

class FsTest : public TempDirTest {
 protected:
  static void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
};

// A second, independent open of dir: flock conflicts between open files, even in one process.
bool canLock(const std::string& dir, int operation) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(fd, 0);
  // LOCK_NB makes a conflict fail at once; without it the probe would wait for a lock that this
  // same thread holds.
  bool locked = ::flock(fd, operation | LOCK_NB) == 0;
  ::close(fd);
  // Closing the descriptor has already dropped any lock the probe took, so probes do not disturb
  // each other.
  return locked;
}

TEST_F(FsTest, MakeDirectoriesRules) {
  writeFile("file", "x");
  fs::create_directory("existing");
  // For "file/sub/deeper" the recursion climbs to "file" and stops there, so the message names
  // that ancestor and not the path asked for.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"existing", std::nullopt},
      {"existing/", std::nullopt},
      {"a/b/c", std::nullopt},
      {"d/e/", std::nullopt},
      {"/", std::nullopt},
      {"file", "mkdir file: not a directory"},
      {"file/sub/deeper", "mkdir file: not a directory"},
      {"", "mkdir : no such file or directory"},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(makeDirectories(path), want) << path;
    if (!want) {
      EXPECT_TRUE(fs::is_directory(path)) << path;
    }
  }
}

TEST_F(FsTest, MakeDirectoriesUsesMode0755BeforeUmask) {
  // The umask belongs to the whole process, so it is set to a known value and put back. 022 takes
  // no bit from 0755.
  const mode_t previous = ::umask(022);
  EXPECT_EQ(makeDirectories("a/b"), std::nullopt);
  ::umask(previous);
  for (const char* path : {"a", "a/b"}) {
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0755)) << path;
  }
}

// A device is never removed through a link to it; an entry of the program's own (the
// cache's) is, since a link to a device is no entry.
TEST_F(FsTest, FailedWriteToADeviceRemovesOnlyAnEntrysLink) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this machine has no /dev/full";
  fs::create_symlink("/dev/full", "kept");
  fs::create_symlink("/dev/full", "removed");
  EXPECT_EQ(writeWholeFile("kept", "abc"), "write kept: no space left on device");
  EXPECT_EQ(writeWholeEntry("removed", "abc"), "write removed: no space left on device");
  EXPECT_TRUE(fs::is_symlink("kept"));
  EXPECT_FALSE(fs::exists(fs::symlink_status("removed")));
}

TEST_F(FsTest, WriteOrRemoveLeavesWhatItCouldNotOpen) {
  fs::create_directory("dir");
  EXPECT_EQ(writeWholeEntry("dir", "abc"), "open dir: is a directory");
  EXPECT_TRUE(fs::is_directory("dir"));
  EXPECT_EQ(writeWholeEntry("missing/x", "abc"), "open missing/x: no such file or directory");
}

TEST_F(FsTest, WriteOrRemoveReplacesInPlace) {
  writeFile("f", "a much longer old content");
  fs::permissions("f", fs::perms(0600));
  EXPECT_EQ(writeWholeEntry("f", "new"), std::nullopt);
  std::ifstream in("f");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  EXPECT_EQ(fs::status("f").permissions(), fs::perms(0600));
}

// A FIFO is written whether its reader is there before the open (which then does not wait,
// and must not leave the writes non-blocking: the text is larger than the pipe's buffer)
// or comes later (the open waits for it).
TEST_F(FsTest, WritesAFifoWhoseReaderComesBeforeOrAfter) {
  const std::string text(1 << 20, 'x');
  for (const bool readerFirst : {true, false}) {
    SCOPED_TRACE(readerFirst ? "reader first" : "reader later");
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    std::string got;
    std::atomic<bool> open{false};
    std::thread reader([&] {
      if (!readerFirst) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int fd = ::open("fifo", O_RDONLY | O_CLOEXEC);
      open = true;
      char buf[65536];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
      ::close(fd);
    });
    if (readerFirst) {
      // The reader's open returns once a writer comes: wait for it to be in the open.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(writeWholeFile("fifo", text), std::nullopt);
    reader.join();
    EXPECT_TRUE(got == text) << got.size() << " bytes read";
    fs::remove("fifo");
  }
}

// The mark of an unfinished store: the owner's read bit off. readWholeEntry takes such an
// entry for an unreadable one even where it can be opened (root, or the group's read bit);
// writeWholeEntry gives a new entry, or one that a cut store left (its sticky bit), the
// bits of a new file, and keeps any other file's.
TEST_F(FsTest, EntryMarkOfAnUnfinishedStore) {
  const mode_t mask = ::umask(022);
  const struct {
    std::optional<mode_t> before;  // nullopt: no file
    bool read;                     // readWholeEntry gives the bytes
    mode_t after;                  // the bits once writeWholeEntry has written it
  } cases[] = {
      {std::nullopt, false, 0644}, {0644, true, 0644}, {0600, true, 0600}, {01644, true, 01644},
      {0200, false, 0200},         {0260, false, 0260}, {01200, false, 0644}, {01260, false, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before ? std::to_string(*c.before) : "none");
    fs::remove("e");
    if (c.before) {
      writeFile("e", "old bytes");
      ASSERT_EQ(::chmod("e", *c.before), 0);
      EXPECT_EQ(readWholeEntry("e").has_value(), c.read);
    }
    EXPECT_EQ(writeWholeEntry("e", "new"), std::nullopt);
    struct stat st;
    ASSERT_EQ(::stat("e", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    if (c.after & S_IRUSR) {
      EXPECT_EQ(readWholeEntry("e"), "new");
    }
  }
  ::umask(mask);
}

TEST_F(FsTest, DirectoryLockKinds) {
  fs::create_directory("d");
  {
    DirectoryLock shared("d", DirectoryLock::Kind::shared);
    ASSERT_TRUE(shared.held());
    // A shared lock lets another shared one in but keeps an exclusive one out.
    EXPECT_TRUE(canLock("d", LOCK_SH));
    EXPECT_FALSE(canLock("d", LOCK_EX));
  }
  {
    DirectoryLock exclusive("d", DirectoryLock::Kind::exclusive);
    ASSERT_TRUE(exclusive.held());
    EXPECT_FALSE(canLock("d", LOCK_SH));
  }
  EXPECT_TRUE(canLock("d", LOCK_EX)) << "the lock must go with its object";
}

TEST_F(FsTest, DirectoryLockReportsWhyItIsNotHeld) {
  writeFile("file", "x");
  // A missing path and a plain file fail with different codes, and the object must pass each on.
  const std::pair<const char*, int> cases[] = {{"missing", ENOENT}, {"file", ENOTDIR}};
  for (auto [path, err] : cases) {
    DirectoryLock lock(path, DirectoryLock::Kind::shared);
    EXPECT_FALSE(lock.held()) << path;
    EXPECT_EQ(lock.error(), err) << path;
  }
}

}  // namespace

namespace {

TEST_F(FsTest, ReadWholeFileGivesEveryByteOrNothing) {
  // The explicit length keeps the zero byte and what follows it; a plain literal would end at "a".
  writeFile("f", std::string("a\0b", 3));
  EXPECT_EQ(readWholeFile("f"), std::string("a\0b", 3));
  writeFile("empty", "");
  // An empty file is a success with empty content, distinct from nullopt.
  EXPECT_EQ(readWholeFile("empty"), "");
  EXPECT_EQ(readWholeFile("missing"), std::nullopt);
  fs::create_directory("d");
  EXPECT_EQ(readWholeFile("d"), std::nullopt);  // opens, then fails at its first read
}

TEST_F(FsTest, ReadWholeFileRefusesWhatCannotBeHeld) {
  // A sparse file larger than the machine's memory fails at once instead of being read.
  int fd = ::open("huge", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Extends the length without writing data, so the size check can be tested without filling the
  // disk.
  const bool sparse = ::ftruncate(fd, off_t(1) << 42) == 0;  // 4 TiB
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "this file system cannot hold a 4 TiB sparse file";
  EXPECT_EQ(readWholeFile("huge"), std::nullopt);
}

}  // namespace
