// Shared helpers of the end-to-end tests: each test gets a fresh temporary directory and
// runs the built binary there.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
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
// -0); for a Windows program (scripts/windows-check), PIXFORGE_EMULATOR (Wine). Wine gives a
// program its own full path as argv[0]: for another argv0 than the program's own name
// ("./some/where/pixforge"), pixforge-argv0.exe beside it starts it with that one (a
// second Windows process, which doubles the run's time, so only then).
std::vector<std::string> emulatorPrefix(const std::string& program, const std::string& argv0);

// The argv[0] that `program` sees when run with `argv0`, as its usage line shows it: argv0,
// or for a Windows program started under its own name, its full path (shownPath).
std::string shownProgram(const std::string& program, const std::string& argv0);

// ---- The system of the programs under test ----
// The tests run Linux programs, or Windows programs under Wine. What differs between the two
// is given per platform in the same tables: the paths a program shows and the system's
// reasons for a failure.
enum class Platform { kLinux, kWindows };
// The system that pixforge (PIXFORGE_BINARY) is built for, read from its file.
Platform testedPlatform();
bool testingWindows();

// The expectation of the tested platform: `forLinux` or `forWindows`.
template <typename T>
T onPlatform(T forLinux, T forWindows) {
  return testingWindows() ? forWindows : forLinux;
}
inline std::string onPlatform(const char* forLinux, const char* forWindows) {
  return testingWindows() ? forWindows : forLinux;
}

// An absolute path of this machine as the tested program shows it: unchanged on Linux; for
// a Windows program under Wine, on drive Z: (Wine's name for /) with backslashes.
std::string shownPath(const std::filesystem::path& path);
// A relative path, cleaned, as the tested program shows it: with backslashes on Windows.
std::string shownRelative(const std::string& path);

// The system's reason for a failure, as a program of the tested platform words it.
enum class Reason {
  kNoSuchFile,    // ENOENT; ERROR_FILE_NOT_FOUND
  kNoSuchPath,    // ENOENT for a missing parent; ERROR_PATH_NOT_FOUND
  kFileExists,    // EEXIST; ERROR_ALREADY_EXISTS
  kAccessDenied,  // EACCES; ERROR_ACCESS_DENIED
  kNoSpace,       // ENOSPC; ERROR_DISK_FULL
};
std::string reasonText(Reason reason);

// A table's expected standard output or error for the tested platform: each "$DIR/PATH" is
// the absolute path dir/PATH as the program shows it (shownPath), and on Windows the cache
// and variant paths that pixforge joins, and the path loaded, are written with backslashes
// ("Using cached: ", "Cached: ", "Using predefined: ", "Loaded: " lines). Paths given by the
// user are shown as typed in the other lines.
std::string expectedText(std::string text, const std::filesystem::path& dir);

// Why a test does not apply to Windows programs, for GTEST_SKIP, or "" on Linux.
std::string notOnWindows(const std::string& why);

// True when the programs under test are the WebAssembly build's Node programs
// (scripts/wasm-check): Linux's platform words, the same files, and a few things Node cannot
// give (docs/web.md); notUnderNode gives the reason for GTEST_SKIP, or "".
bool testingNode();
std::string notUnderNode(const std::string& why);

// What one run of the tested program may hold (memory.h's memoryBudget): for the
// WebAssembly program, half of the smaller of the machine's memory and the most its linear
// memory may grow to (memory_wasm.cc).
int64_t testedMemoryBudget();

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
