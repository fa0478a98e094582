#include "interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fs.h"
#include "temp_dir_test_util.h"

namespace fs = std::filesystem;

namespace {

class InterruptTest : public TempDirTest {
 protected:
  static void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Runs body in a child process (no core file) and returns its wait status; the child exits
// with 0 when body returns.
int inChild(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    body();
    _exit(0);
  }
  int status = -1;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

bool endedBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// Opens path as the output's write does and watches it, then raises sig, in a child.
int signalWhileWriting(const std::string& path, int sig, const std::function<void()>& meanwhile = {}) {
  return inChild([&] {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) _exit(3);
    const FileBeingWritten file(path, fd, FileBeingWritten::OnFailure::removeOpenedFile);
    if (::write(fd, "part", 4) != 4) _exit(4);
    if (meanwhile) meanwhile();
    ::raise(sig);
  });
}

// Each terminating signal removes the file, and the process still ends by that signal.
TEST_F(InterruptTest, EachEndingSignalRemovesTheFileAndEndsTheProcess) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXFSZ}) {
    writeFile("out.bin", "the old logo");
    EXPECT_TRUE(endedBy(signalWhileWriting("out.bin", sig), sig)) << strsignal(sig);
    EXPECT_FALSE(fs::exists(fs::symlink_status("out.bin"))) << strsignal(sig);
  }
}

// Only the regular file that was opened is removed, through a link too; a path that names
// another file by the time the signal comes, or something that is not a regular file, stays.
TEST_F(InterruptTest, RemovesOnlyTheRegularFileThatWasOpened) {
  fs::create_directory("real");
  fs::create_symlink("real/logo.bin", "link.bin");
  EXPECT_TRUE(endedBy(signalWhileWriting("link.bin", SIGTERM), SIGTERM));
  EXPECT_FALSE(fs::exists("real/logo.bin")) << "the file that was cut short stays";
  EXPECT_TRUE(fs::is_symlink("link.bin")) << "the link is not what was written";

  EXPECT_TRUE(endedBy(signalWhileWriting("out.bin", SIGTERM,
                                         [] {
                                           fs::rename("out.bin", "moved.bin");
                                           writeFile("out.bin", "another run's");
                                         }),
                      SIGTERM));
  EXPECT_EQ(readFile("out.bin"), "another run's");
  EXPECT_EQ(readFile("moved.bin"), "part");

  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  EXPECT_TRUE(endedBy(signalWhileWriting("pipe", SIGTERM), SIGTERM));
  EXPECT_TRUE(fs::is_fifo("pipe"));
}

// An open that waits (a FIFO without a reader) is no part of a hold: a signal meanwhile
// ends the process at once, for the output's write and for an entry's, whose store holds
// the signals from its open on.
TEST_F(InterruptTest, SignalEndsTheWaitForAFifosReader) {
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  for (const auto write : {writeWholeFile, writeWholeEntry}) {
    const pid_t pid = fork();
    if (pid == 0) {
      write("pipe", "never read");
      _exit(0);
    }
    // Until the child sleeps in the open (state S in openat).
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 60000; ++i) {
      std::ifstream syscall(proc + "/syscall"), stat(proc + "/stat");
      long number = -1;
      std::string line;
      std::getline(stat, line);
      const size_t end = line.rfind(')');
      if (syscall >> number && number == SYS_openat && end != std::string::npos &&
          line.substr(end + 2, 1) == "S") {
        break;
      }
      ::usleep(1000);
    }
    ::kill(pid, SIGTERM);
    // A guard against the hang that a held open would be: SIGKILL after a minute.
    int status = -1;
    pid_t got = 0;
    for (int i = 0; i < 60000 && (got = waitpid(pid, &status, WNOHANG)) == 0; ++i) ::usleep(1000);
    if (got == 0) {
      ::kill(pid, SIGKILL);
      got = waitpid(pid, &status, 0);
    }
    ASSERT_EQ(got, pid);
    EXPECT_TRUE(endedBy(status, SIGTERM)) << status;
    EXPECT_TRUE(fs::is_fifo("pipe"));
  }
}

// A signal that the process was started with ignored stays ignored while a file is
// watched, and after it every handler is what it was.
TEST_F(InterruptTest, LeavesIgnoredSignalsAndRestoresTheHandlers) {
  const int status = inChild([] {
    signal(SIGHUP, SIG_IGN);
    const int fd = ::open("out.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
      const FileBeingWritten file("out.bin", fd, FileBeingWritten::OnFailure::removeOpenedFile);
      ::raise(SIGHUP);
      if (!fs::exists("out.bin")) _exit(3);
    }
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) {
      struct sigaction now {};
      sigaction(sig, nullptr, &now);
      if (now.sa_handler != SIG_DFL) _exit(4);
    }
    ::raise(SIGTERM);
    _exit(5);
  });
  EXPECT_TRUE(endedBy(status, SIGTERM)) << status;
  EXPECT_TRUE(fs::exists("out.bin")) << "a signal after the write removes nothing";
}

// A write past the file-size limit: by default SIGXFSZ ends the process, and the short
// file goes with it; with the signal held back, the write fails and the file is removed
// as after any failed write.
TEST_F(InterruptTest, WritePastTheFileSizeLimit) {
  const std::string text(5000, 'a');
  const auto limited = [](const std::function<void()>& body) {
    return inChild([&] {
      const rlimit small{1000, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
      body();
    });
  };
  EXPECT_TRUE(endedBy(limited([&] { writeWholeFile("out.bin", text); }), SIGXFSZ));
  EXPECT_FALSE(fs::exists("out.bin"));

  const int status = limited([&] {
    const HeldSignals held;
    if (writeWholeFile("out.bin", text) != "write out.bin: file too large") _exit(4);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists("out.bin"));
}

// The cache store holds signals around a write that holds them itself: the inner hold's end
// must not let a signal through, and the outer one's must.
TEST_F(InterruptTest, NestedHoldsLetSignalsThroughAtTheOutermostEnd) {
  const int status = inChild([] {
    const HeldSignals outer;
    {
      const HeldSignals inner;
      ::raise(SIGTERM);
    }
    writeFile("still-running", "");
  });
  EXPECT_TRUE(endedBy(status, SIGTERM)) << status;
  EXPECT_TRUE(fs::exists("still-running"));
}

}  // namespace
