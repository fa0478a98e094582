// Shared helpers of the end-to-end tests: each test gets a fresh temporary directory and
// runs the built binary there.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error, with each log line's date and time replaced by "TS "
};

// Path of a file under tests/fixtures in the source tree.
std::string fixturePath(const std::string& relative);

// Reads a whole file; fails the test when it cannot.
std::string readFileOrFail(const std::filesystem::path& path);
void writeFileOrFail(const std::filesystem::path& path, const std::string& content);

// Replaces every "YYYY/MM/DD HH:MM:SS " at the start of a line with "TS ".
std::string maskTimestamps(const std::string& text);

// This process's environment with `entries` ("NAME=value") in place of inherited ones of
// the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& entries);

// Runs `program` with argv[0] = argv0 and the given arguments in `cwd`. `env` entries
// ("NAME=value") are added to the environment; `prefix` is run in front of the program
// (for example {"setpriv", "--reuid=nobody", ...}).
RunResult runProgram(const std::string& program, const std::string& argv0,
                     const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::string>& env = {},
                     const std::vector<std::string>& prefix = {});

// ---- What a test needs from the machine ----
// Containers, chroots and ordinary users lack some privileges and kernel features. Each
// probe returns "" when this machine grants the need, else the reason, for
// GTEST_SKIP() << reason; answers are worked out once per test process.

// A mount namespace of this test process's own whose mounts stay private: none is seen
// outside the process, and all go away with it. Needs CAP_SYS_ADMIN, and / a mount point
// (in a chroot it is usually not, and its propagation cannot be changed).
std::string needPrivateMounts();

// Running `program` as nobody:nogroup through setpriv: setpriv itself, root with CAP_SETUID
// and CAP_SETGID, those accounts, and `program` reachable and executable by nobody.
std::string needRunAsNobody(const std::string& program);

// For a test about a permission that root would pass: the prefix that runs `program` as
// nobody when the tests run as root, else none (an ordinary user is checked as it is).
// Sets `why` when root cannot switch to nobody.
std::vector<std::string> withoutRootPrivileges(const std::string& program, std::string& why);

// prlimit(1) able to lower a resource limit of the program it starts.
std::string needPrlimit();

// The setpriv prefix that needRunAsNobody probes.
extern const std::vector<std::string> kAsNobody;

// Mounts made for one test inside the private namespace, undone when it is destroyed.
// Each call returns "" or why it could not mount (then the test skips).
class TestMounts {
 public:
  TestMounts() = default;
  TestMounts(const TestMounts&) = delete;
  TestMounts& operator=(const TestMounts&) = delete;
  ~TestMounts();
  // Unmounts everything, newest first (before the test's directory is removed).
  void undo();

  // A tmpfs of `bytes` at `at` (created when missing).
  std::string tmpfs(const std::filesystem::path& at, size_t bytes);
  // `at` (created when missing) bound onto itself and made read-only.
  std::string bindReadOnly(const std::filesystem::path& at);

 private:
  std::vector<std::filesystem::path> mounts_;
};

// What goes in front of `program` to run it with `argv0`: nothing for a program of this
// machine's processor; for one built for another (the tests run a cross build's programs,
// scripts/cross-check), the emulator PIXFORGE_EMULATOR (qemu-user, which takes argv[0] with
// -0).
std::vector<std::string> emulatorPrefix(const std::string& program, const std::string& argv0);

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the built pixforge as "pixforge" in dir().
  RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  // Copies tests/fixtures/<fixture> to dir()/<relative>, making parent directories.
  void copyFixture(const std::string& fixture, const std::string& relative);

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};
