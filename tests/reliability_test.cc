// Reliability seen from outside: sources and targets too large to hold, failing file
// systems, a source that goes away under the run, and many runs at once on one cache.
// Every run here is guarded: one that takes more than kMemoryGuardKb of memory or more
// than kTimeGuard is killed, and the test says so instead of hanging or taking the machine.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "harness.h"
#include "load.h"
#include "memory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow of a large allocation costs an eighth of it even while the
// program leaves the allocation itself untouched (a 14.4 GB buffer filled only as rows
// come in costs 1.8 GB of shadow at once).
constexpr long kMemoryGuardKb = 3L << 20;
#else
constexpr long kMemoryGuardKb = 1L << 20;  // 1 GiB: a tiny source never needs a tenth of it
#endif
constexpr auto kTimeGuard = std::chrono::seconds(60);

// ---------------------------------------------------------------------------------------
// Guarded runs of the built binary, many at once if need be.

struct Command {
  std::vector<std::string> args;          // pixforge's arguments
  fs::path cwd;                           // PWD is set to it
  std::vector<std::string> prefix = {};   // a program that execs pixforge (setpriv ...)
  std::function<void()> inChild = {};     // runs in the child after the chdir, before exec
  std::vector<std::string> env = {};      // more environment entries ("NAME=value")
  std::string program = PIXFORGE_BINARY;  // the program run, as `name`
  std::string name = "pixforge";
};

struct Outcome : RunResult {
  long maxRssKb = 0;
  std::string guard;  // why the guard killed the run, or ""
};

struct Started {
  pid_t pid;
  fs::path out, err;
};

Started start(const Command& c, const fs::path& logPrefix) {
  Started s{-1, logPrefix.string() + ".out", logPrefix.string() + ".err"};
  std::vector<std::string> argv = c.prefix;
  const std::vector<std::string> emulator = emulatorPrefix(c.program, c.name);
  argv.insert(argv.end(), emulator.begin(), emulator.end());
  const bool direct = argv.empty();
  argv.push_back(direct ? c.name : c.program);
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::vector<std::string> entries = c.env;
  entries.push_back("PWD=" + c.cwd.string());
  std::vector<std::string> env = environmentWith(entries);
  std::vector<char*> argvp, envp;
  for (auto& a : argv) argvp.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argvp.push_back(nullptr);
  envp.push_back(nullptr);

  if (!c.inChild) {
    // posix_spawn rather than fork: forking a sanitizer-instrumented test process copies
    // its huge page tables, which made many runs at once spend minutes in the kernel.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, c.cwd.c_str());
    // The run starts with the terminating signals at their default actions and unblocked,
    // as from a terminal, whatever the test runner left them at.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int failed =
        direct ? posix_spawn(&s.pid, c.program.c_str(), &actions, &attributes, argvp.data(), envp.data())
               : posix_spawnp(&s.pid, argvp[0], &actions, &attributes, argvp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failed, 0) << "posix_spawn: " << std::strerror(failed);
    return s;
  }
  s.pid = fork();
  if (s.pid == 0) {
    int out = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0 ||
        chdir(c.cwd.c_str()) != 0) {
      _exit(126);
    }
    c.inChild();
    if (direct) {
      execve(c.program.c_str(), argvp.data(), envp.data());
    } else {
      execvpe(argvp[0], argvp.data(), envp.data());
    }
    _exit(127);
  }
  EXPECT_GT(s.pid, 0) << "fork: " << std::strerror(errno);
  return s;
}

long residentKb(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGE_SIZE) / 1024);
}

// Waits for every run, killing one that outgrows the memory guard or outlasts the time
// guard.
std::vector<Outcome> finish(const std::vector<Started>& runs) {
  std::vector<Outcome> outcomes(runs.size());
  std::vector<bool> done(runs.size(), false);
  size_t left = runs.size();
  const auto deadline = Clock::now() + kTimeGuard;
  while (left > 0) {
    for (size_t i = 0; i < runs.size(); ++i) {
      if (done[i]) continue;
      int status = 0;
      rusage usage{};
      pid_t got = wait4(runs[i].pid, &status, WNOHANG, &usage);
      if (got == 0) {
        std::string& guard = outcomes[i].guard;
        if (guard.empty() && residentKb(runs[i].pid) > kMemoryGuardKb) {
          guard = "killed: it took more than " + std::to_string(kMemoryGuardKb / 1024) + " MiB";
        } else if (guard.empty() && Clock::now() > deadline) {
          guard = "killed: still running after " + std::to_string(kTimeGuard.count()) + " s";
        }
        if (!guard.empty()) kill(runs[i].pid, SIGKILL);
        continue;
      }
      done[i] = true;
      --left;
      Outcome& o = outcomes[i];
      o.status = got < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      o.maxRssKb = usage.ru_maxrss;
      o.out = readFileOrFail(runs[i].out);
      o.err = maskTimestamps(readFileOrFail(runs[i].err));
    }
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return outcomes;
}

Outcome runGuarded(const Command& c, const fs::path& logPrefix) {
  return finish({start(c, logPrefix)})[0];
}


std::string repeat(const std::string& unit, int64_t times) {
  std::string text;
  text.reserve(unit.size() * size_t(times));
  for (int64_t i = 0; i < times; ++i) text += unit;
  return text;
}

// reliability/uniform.png is 2x2 pixels of one opaque colour, so its panel text at any
// size is that colour's six digits per pixel.
std::string uniformText(int64_t width, int64_t height) { return repeat("123456", width * height); }

bool lineCount(const std::string& text, size_t lines) {
  return !text.empty() && text.back() == '\n' &&
         size_t(std::count(text.begin(), text.end(), '\n')) == lines;
}

// ---------------------------------------------------------------------------------------
// The fixture: mounts in a mount namespace of the test process's own (so nothing stays
// mounted on the machine, whatever happens to the test), immutable flags cleared at the end.

class ReliabilityTest : public E2eTest {
 public:
  void TearDown() override {
    for (const fs::path& p : immutable_) setImmutable(p, false);
    mounts_.undo();
    E2eTest::TearDown();
  }

  fs::path path(const std::string& relative) const { return dir() / relative; }

  Outcome runHere(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
    return runGuarded({args, dir(), prefix}, dir() / ("run" + std::to_string(++runs_)));
  }

  // Each returns "" or why this machine cannot set the fault up.
  std::string mountTmpfs(const std::string& relative, size_t bytes) {
    return mounts_.tmpfs(path(relative), bytes);
  }

  std::string bindReadOnly(const std::string& relative) { return mounts_.bindReadOnly(path(relative)); }

  std::string makeImmutable(const std::string& relative) {
    if (!setImmutable(path(relative), true)) {
      return "cannot set the immutable flag (chattr +i) on " + path(relative).string() + ": " +
             std::strerror(errno) + " (needs CAP_LINUX_IMMUTABLE and a file system that has it)";
    }
    immutable_.push_back(path(relative));
    return "";
  }

  // The tree as another user sees it: traversable and readable, written only by root.
  std::string forNobody() {
    if (std::string why = needRunAsNobody(PIXFORGE_BINARY); !why.empty()) return why;
    fs::permissions(dir(), fs::perms(0755));
    return "";
  }

 private:
  static bool setImmutable(const fs::path& p, bool on) {
    int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
  }

  TestMounts mounts_;
  std::vector<fs::path> immutable_;
  int runs_ = 0;
};

// ---------------------------------------------------------------------------------------
// Limits: sources whose decoded size cannot be held.

struct HugeSource {
  std::string fixture;
  std::string why;
  int64_t heldWhole = 0;  // bytes the decoder must hold at once; beyond the budget, refused
};

void PrintTo(const HugeSource& c, std::ostream* os) { *os << c.fixture; }

class HugeSourceTest : public ReliabilityTest, public ::testing::WithParamInterface<HugeSource> {};

// A tiny file whose header claims an image far beyond memory is refused by the decoder with
// one fatal line, before it takes the memory (the guard would kill it) or decodes for long.
TEST_P(HugeSourceTest, RefusedWithOneFatalLine) {
  const std::string name = "big" + fs::path(GetParam().fixture).extension().string();
  copyFixture("reliability/" + GetParam().fixture, name);
  const Outcome r = runHere({"-size", "4x3", "-image", name});
  ASSERT_EQ(r.guard, "") << GetParam().why;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("TS cannot decode image " + shownPath(path(name)) + ": ")) << r.err;
  EXPECT_TRUE(lineCount(r.err, 1)) << r.err;
  if (GetParam().heldWhole > testedMemoryBudget()) {
    EXPECT_NE(r.err.find("image too large"), std::string::npos) << "refused before decoding";
  }
  EXPECT_FALSE(fs::exists(path("cache"))) << "a failed load must not touch the cache";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HugeSourceTest,
    ::testing::Values(
        HugeSource{"huge_rgba16_interlaced.png", "60000x60000 16-bit RGBA interlaced: 28.8 GB",
                   int64_t(60000) * 60000 * 8},
        HugeSource{"huge_rgba8_interlaced.png", "60000x60000 8-bit RGBA interlaced: 14.4 GB",
                   int64_t(60000) * 60000 * 4},
        HugeSource{"huge_rgba8_rows.png", "60000x60000 rows streamed, data cut short"},
        HugeSource{"huge_grey1_max.png", "2147483647x2147483647, the largest PNG size",
                   INT64_MAX},
        HugeSource{"huge_progressive.jpg", "65500x65500 progressive: all coefficients at once",
                   int64_t(65500) * 65500 * 3},
        HugeSource{"huge_baseline.jpg", "65500x65500 baseline, scan data of 16x16"},
        HugeSource{"absurd_sampling_4x4.jpg", "luma 4x4 over chroma 1x1 on 65500x65500"},
        HugeSource{"absurd_sampling_3x1.jpg", "sampling 3x1 over 2x1, no whole ratio"}),
    [](const auto& info) {
      std::string name = info.param.fixture.substr(0, info.param.fixture.find('.'));
      std::erase(name, '_');
      return name;
    });

// A 59-byte file claiming 1000000000x1 1-bit grey: its rows are 125 MB, the row the colour
// rule builds 8 GB, its text at its own size 6 GB, and scaling it to 320x240 needs weight
// tables of tens of GB. The decoder, the scaler and the text are counted together against
// the one budget before any of them is allocated, so each target is refused at the header
// (its peak memory is measured by bench/memory_refusals.sh).
TEST_F(ReliabilityTest, AWideHeaderIsRefusedBeforeAnyRowIsAllocated) {
  copyFixture("reliability/wide_grey1.png", "wide.png");
  const int64_t decoderRows = 3 * (125000000 + 1);
  const int64_t ownSize = decoderRows + int64_t(1000000000) * 8 + int64_t(1000000000) * 6;
  struct Case {
    std::string size;
    std::string refusal;  // the fatal line after "TS ", or "" where this machine holds it all
  };
  const auto scaling = scalingProblem({320, 240}, 1000000000, 1);
  const std::string tooLarge = "cannot decode image " + shownPath(path("wide.png")) +
                               ": png: unsupported feature: image too large: 1000000000x1 needs ";
  // Where the text alone at the source's size (6 GB) is more than a run may hold, that size
  // is refused before the picture is opened (a machine of less than 12 GB, and the
  // WebAssembly program with its 4 GiB).
  const int64_t ownText = int64_t(1000000000) * 6;
  const std::string ownTextTooLarge =
      "target size 1000000000x1 is too large: its output needs more than half of this "
      "machine's " + std::to_string(physicalMemoryBytes()) + " bytes of memory";
  const Case cases[] = {
      {"320x240", decoderRows > testedMemoryBudget() ? tooLarge : scaling.value_or("")},
      {"1000000000x1", ownText > testedMemoryBudget()                                  ? ownTextTooLarge
                       : decoderRows > testedMemoryBudget() || ownSize > testedMemoryBudget() ? tooLarge
                                                                                       : ""},
  };
  for (const Case& c : cases) {
    if (c.refusal.empty()) {
      GTEST_SKIP() << "this machine's memory holds " << c.size << " of that source";
    }
    const Outcome r = runHere({"-size", c.size, "-image", "wide.png"});
    ASSERT_EQ(r.guard, "") << c.size;
    EXPECT_EQ(r.status, 1) << c.size;
    EXPECT_EQ(r.out, "") << c.size;
    // Windows reports the machine's memory itself, under Wine a page short of Linux's
    // MemTotal, and the WebAssembly program the most its memory may grow to: the figure in
    // the message is the program's.
    static const std::regex figure("machine's \\d+ bytes");
    const auto withoutFigure = [](const std::string& text) {
      return testingWindows() || testingNode() ? std::regex_replace(text, figure, "machine's N bytes")
                                               : text;
    };
    EXPECT_TRUE(withoutFigure(r.err).starts_with(withoutFigure("TS " + c.refusal)))
        << c.size << ": " << r.err;
    EXPECT_TRUE(lineCount(r.err, 1)) << r.err;
    EXPECT_FALSE(fs::exists(path("cache"))) << c.size;
  }
}

// The coefficients of a progressive JPEG and its output text count against the same budget.
TEST_F(ReliabilityTest, AProgressiveJpegsCoefficientsAndTextAreCountedTogether) {
  const int64_t coefficients = int64_t(40000) * 40000 * 3, text = int64_t(40000) * 40000 * 6;
  if (coefficients > testedMemoryBudget() || coefficients + text <= testedMemoryBudget()) {
    GTEST_SKIP() << "needs a machine whose budget holds the coefficients or the text alone, "
                    "not both; this one's is "
                 << testedMemoryBudget() << " bytes";
  }
  copyFixture("reliability/big_progressive.jpg", "big.jpg");
  const Outcome r = runHere({"-size", "40000x40000", "-image", "big.jpg"});
  ASSERT_EQ(r.guard, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("TS cannot decode image " + shownPath(path("big.jpg")) +
                                ": unsupported JPEG feature: image too large: 40000x40000 needs " +
                                std::to_string(coefficients) + " bytes of coefficient memory and " +
                                std::to_string(text) + " for the rest of the run"))
      << r.err;
  EXPECT_TRUE(lineCount(r.err, 1)) << r.err;
}

// ---------------------------------------------------------------------------------------
// Limits: every target size, on the hit road and on a miss.

struct TargetCase {
  std::string size;
  bool holdable;  // small enough to produce here; else it must be refused
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.size; }

class TargetSizeTest : public ReliabilityTest, public ::testing::WithParamInterface<TargetCase> {};

std::string sizeName(const ::testing::TestParamInfo<TargetCase>& info) {
  std::string name = info.param.size;
  std::replace(name.begin(), name.end(), 'x', '_');
  return "size_" + name;
}

TEST_P(TargetSizeTest, NeverCrashesOnEitherRoad) {
  const TargetCase& c = GetParam();
  copyFixture("reliability/uniform.png", "logo.png");
  const std::vector<std::string> args = {"-size", c.size, "-image", "logo.png", "-output", "out.bin"};

  const Outcome miss = runHere(args);
  ASSERT_EQ(miss.guard, "");
  if (c.holdable) {
    const size_t x = c.size.find('x');
    EXPECT_EQ(miss.status, 0) << miss.err;
    EXPECT_EQ(miss.err, "");
    EXPECT_EQ(readFileOrFail(path("out.bin")),
              uniformText(std::stoll(c.size.substr(0, x)), std::stoll(c.size.substr(x + 1))));
  } else {
    // The limit and its wording are the program's; it must be one fatal line and status 1.
    EXPECT_EQ(miss.status, 1) << miss.err;
    EXPECT_TRUE(lineCount(miss.err, 1)) << miss.err;
    EXPECT_TRUE(miss.err.starts_with("TS ")) << miss.err;
    EXPECT_EQ(miss.out.find("Generated"), std::string::npos) << miss.out;
    EXPECT_FALSE(fs::exists(path("out.bin")));
  }

  // A cache entry under that size's name is copied whatever the size.
  const std::string cacheFile = "cache/logo_" + c.size + ".bin";
  fs::create_directories(path("cache"));
  writeFileOrFail(path(cacheFile), "cached bytes");
  const Outcome hit = runHere(args);
  ASSERT_EQ(hit.guard, "");
  EXPECT_EQ(hit.status, 0) << hit.err;
  EXPECT_EQ(hit.out, expectedText("Using cached: " + cacheFile + "\nWritten: out.bin (" + c.size + ")\n", dir()));
  EXPECT_EQ(hit.err, "");
  EXPECT_EQ(readFileOrFail(path("out.bin")), "cached bytes");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TargetSizeTest,
    ::testing::Values(TargetCase{"1x1", true}, TargetCase{"1x9", true}, TargetCase{"7x1", true},
                      TargetCase{"2x2", true}, TargetCase{"33x17", true},
                      // Beyond the scaler's 32-bit sizes.
                      TargetCase{"2147483648x1", false}, TargetCase{"1x2147483648", false},
                      TargetCase{"9223372036854775807x1", false},
                      TargetCase{"1x9223372036854775807", false},
                      // Pixel or byte counts that overflow 64 bits.
                      TargetCase{"3037000500x3037000500", false},
                      TargetCase{"2147483647x2147483647", false},
                      TargetCase{"9223372036854775807x9223372036854775807", false},
                      // Within 32 bits and 64 bits, beyond any memory: 60 GB of text.
                      TargetCase{"100000x100000", false},
                      // 12.9 GB of text, and scaler tables of 2147483647 entries.
                      TargetCase{"2147483647x1", false}, TargetCase{"1x2147483647", false}),
    sizeName);

// ---------------------------------------------------------------------------------------
// Faults of the file system around the output and the cache.

struct FaultCase {
  std::string name;
  std::function<std::string(ReliabilityTest&)> setUp;  // "" or why it cannot be set up
  std::vector<std::string> args;                       // after -image logo.png
  std::string size;
  int status;
  std::string out, err;  // "$DIR" stands for the test's directory
  std::string cacheFile;  // where the entry goes, if it may be stored at all
  bool asNobody = false;
  std::string gone = "";  // a file the run opened and could not finish: removed
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// The case with the standard error a Windows program gives, where its system's reason differs.
FaultCase withWindowsErr(FaultCase c, const std::string& err) {
  if (testingWindows()) c.err = err;
  return c;
}

class FaultTest : public ReliabilityTest, public ::testing::WithParamInterface<FaultCase> {};

// The run gives exactly the messages and status of its fault; afterwards no cache entry is
// short or corrupt: a later run without the fault writes the full, correct text, from the
// cache or anew, and whatever is in the cache then is that text.
TEST_P(FaultTest, MessagesStatusAndASoundCache) {
  const FaultCase& c = GetParam();
  copyFixture("reliability/uniform.png", "logo.png");
  if (c.asNobody) {
    if (std::string why = forNobody(); !why.empty()) GTEST_SKIP() << why;
  }
  if (std::string why = c.setUp(*this); !why.empty()) GTEST_SKIP() << why;
  std::vector<std::string> args = {"-size", c.size, "-image", "logo.png"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const Outcome r = runHere(args, c.asNobody ? kAsNobody : std::vector<std::string>{});
  ASSERT_EQ(r.guard, "");
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, expectedText(c.out, dir()));
  EXPECT_EQ(r.err, expectedText(c.err, dir()));
  if (!c.gone.empty()) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path(c.gone)))) << "a short " << c.gone << " stays";
  }

  const size_t x = c.size.find('x');
  const std::string text = uniformText(std::stoll(c.size.substr(0, x)), std::stoll(c.size.substr(x + 1)));
  // Only a regular file is read here: an entry left linked to a device may never end.
  const auto expectWholeEntry = [&](const char* when) {
    if (fs::is_regular_file(path(c.cacheFile))) {
      EXPECT_EQ(readFileOrFail(path(c.cacheFile)), text) << when;
    }
  };
  expectWholeEntry("after the fault");

  std::vector<std::string> later = args;
  later.insert(later.end(), {"-output", "later.bin"});
  const Outcome again = runHere(later);
  ASSERT_EQ(again.guard, "");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readFileOrFail(path("later.bin")), text);
  expectWholeEntry("after a later run");
}

std::string noSetUp(ReliabilityTest&) { return ""; }

const std::string kLoaded = "Loaded: $DIR/logo.png (png, 2x2)\nResizing to 4x3...\n";
const std::string kLoadedBig = "Loaded: $DIR/logo.png (png, 2x2)\nResizing to 64x64...\n";
const std::string kGenerated = "Generated: out.bin (4x3, 72 bytes)\n";
const std::string kCached = "Cached: cache/logo_4x3.bin\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        // A full device.
        FaultCase{"OutputOnDevFull", noSetUp, {"-output", "/dev/full"}, "4x3", 1, kLoaded + kCached,
                  "TS cannot write output /dev/full: write /dev/full: " + reasonText(Reason::kNoSpace) +
                      "\n",
                  "cache/logo_4x3.bin"},
        FaultCase{"OutputOnDevFullFromTheCache",
                  [](ReliabilityTest& t) {
                    fs::create_directories(t.path("cache"));
                    writeFileOrFail(t.path("cache/logo_4x3.bin"), uniformText(4, 3));
                    return std::string();
                  },
                  {"-output", "/dev/full"}, "4x3", 1, "Using cached: cache/logo_4x3.bin\n",
                  "TS cannot write output /dev/full: write /dev/full: " + reasonText(Reason::kNoSpace) +
                      "\n",
                  "cache/logo_4x3.bin"},
        withWindowsErr(
            FaultCase{"CacheDirIsDevFull", noSetUp, {"-output", "out.bin", "-cache-dir", "/dev/full"},
                      "4x3", 0, kLoaded + kGenerated,
                      "TS Warning: cannot create cache dir /dev/full: mkdir /dev/full: not a directory\n",
                      "/dev/full/logo_4x3.bin"},
            "TS Warning: cannot create cache dir /dev/full: mkdir /dev/full: File already exists.\n"),
        // A small tmpfs that fills up part-way through the 24576 bytes of a 64x64 text.
        FaultCase{"CacheOnAFillingTmpfs",
                  [](ReliabilityTest& t) { return t.mountTmpfs("small", 8192); },
                  {"-output", "out.bin", "-cache-dir", "small/cache"}, "64x64", 0,
                  kLoadedBig + "Generated: out.bin (64x64, 24576 bytes)\n",
                  "TS Warning: cannot save cache small/cache/logo_64x64.bin: write "
                  "small/cache/logo_64x64.bin: no space left on device\n",
                  "small/cache/logo_64x64.bin"},
        FaultCase{"OutputOnAFillingTmpfs",
                  [](ReliabilityTest& t) { return t.mountTmpfs("small", 8192); },
                  {"-output", "small/out.bin"}, "64x64", 1,
                  kLoadedBig + "Cached: cache/logo_64x64.bin\n",
                  "TS cannot write output small/out.bin: write small/out.bin: no space left on "
                  "device\n",
                  "cache/logo_64x64.bin", false, "small/out.bin"},
        FaultCase{"OutputOnAFillingTmpfsFromTheCache",
                  [](ReliabilityTest& t) {
                    if (std::string why = t.mountTmpfs("small", 8192); !why.empty()) return why;
                    writeFileOrFail(t.path("small/out.bin"), "the old logo");
                    fs::create_directories(t.path("cache"));
                    writeFileOrFail(t.path("cache/logo_64x64.bin"), uniformText(64, 64));
                    return std::string();
                  },
                  {"-output", "small/out.bin"}, "64x64", 1, "Using cached: cache/logo_64x64.bin\n",
                  "TS cannot write output small/out.bin: write small/out.bin: no space left on "
                  "device\n",
                  "cache/logo_64x64.bin", false, "small/out.bin"},
        // A read-only bind mount.
        FaultCase{"CacheDirOnReadOnlyMount", [](ReliabilityTest& t) { return t.bindReadOnly("ro"); },
                  {"-output", "out.bin", "-cache-dir", "ro/cache"}, "4x3", 0, kLoaded + kGenerated,
                  "TS Warning: cannot create cache dir ro/cache: mkdir ro/cache: read-only file "
                  "system\n",
                  "ro/cache/logo_4x3.bin"},
        FaultCase{"CacheEntryOnReadOnlyMount",
                  [](ReliabilityTest& t) {
                    fs::create_directories(t.path("ro/cache"));
                    return t.bindReadOnly("ro");
                  },
                  {"-output", "out.bin", "-cache-dir", "ro/cache"}, "4x3", 0, kLoaded + kGenerated,
                  "TS Warning: cannot save cache ro/cache/logo_4x3.bin: open ro/cache/logo_4x3.bin: "
                  "read-only file system\n",
                  "ro/cache/logo_4x3.bin"},
        FaultCase{"OutputOnReadOnlyMount", [](ReliabilityTest& t) { return t.bindReadOnly("ro"); },
                  {"-output", "ro/out.bin"}, "4x3", 1, kLoaded + kCached,
                  "TS cannot write output ro/out.bin: open ro/out.bin: read-only file system\n",
                  "cache/logo_4x3.bin"},
        // Immutable files and directories (chattr +i).
        FaultCase{"ImmutableOutput",
                  [](ReliabilityTest& t) {
                    writeFileOrFail(t.path("out.bin"), "old");
                    return t.makeImmutable("out.bin");
                  },
                  {"-output", "out.bin"}, "4x3", 1, kLoaded + kCached,
                  "TS cannot write output out.bin: open out.bin: " +
                      onPlatform("operation not permitted", "Access denied.") + "\n",
                  "cache/logo_4x3.bin"},
        FaultCase{"ImmutableCacheDir",
                  [](ReliabilityTest& t) {
                    fs::create_directories(t.path("cache"));
                    return t.makeImmutable("cache");
                  },
                  {"-output", "out.bin"}, "4x3", 0, kLoaded + kGenerated,
                  "TS Warning: cannot save cache " + shownRelative("cache/logo_4x3.bin") + ": open " +
                      shownRelative("cache/logo_4x3.bin") + ": " +
                      onPlatform("operation not permitted", "Access denied.") + "\n",
                  "cache/logo_4x3.bin"},
        // Permission denied to an unprivileged user.
        FaultCase{"NobodyCannotCreateTheCacheDir",
                  [](ReliabilityTest& t) {
                    fs::create_directories(t.path("out"));
                    fs::permissions(t.path("out"), fs::perms(0777));
                    return std::string();
                  },
                  {"-output", "out/out.bin"}, "4x3", 0,
                  kLoaded + "Generated: out/out.bin (4x3, 72 bytes)\n",
                  "TS Warning: cannot create cache dir cache: mkdir cache: permission denied\n",
                  "cache/logo_4x3.bin", true},
        FaultCase{"NobodyCannotWriteTheEntry",
                  [](ReliabilityTest& t) {
                    fs::create_directories(t.path("cache"));
                    fs::create_directories(t.path("out"));
                    fs::permissions(t.path("out"), fs::perms(0777));
                    return std::string();
                  },
                  {"-output", "out/out.bin"}, "4x3", 0,
                  kLoaded + "Generated: out/out.bin (4x3, 72 bytes)\n",
                  "TS Warning: cannot save cache cache/logo_4x3.bin: open cache/logo_4x3.bin: "
                  "permission denied\n",
                  "cache/logo_4x3.bin", true},
        FaultCase{"NobodyCannotWriteTheOutput",
                  [](ReliabilityTest& t) {
                    fs::create_directories(t.path("cache"));
                    fs::permissions(t.path("cache"), fs::perms(0777));
                    return std::string();
                  },
                  {"-output", "out.bin"}, "4x3", 1, kLoaded + kCached,
                  "TS cannot write output out.bin: open out.bin: permission denied\n",
                  "cache/logo_4x3.bin", true},
        FaultCase{"NobodyCannotReadTheSource",
                  [](ReliabilityTest& t) {
                    fs::permissions(t.path("logo.png"), fs::perms(0600));
                    return std::string();
                  },
                  {"-output", "out.bin"}, "4x3", 1, "",
                  "TS cannot open image $DIR/logo.png: open $DIR/logo.png: permission denied\n",
                  "cache/logo_4x3.bin", true},
        // A cache directory whose parent is a regular file.
        FaultCase{"CacheDirUnderAFile",
                  [](ReliabilityTest& t) {
                    writeFileOrFail(t.path("plain"), "");
                    return std::string();
                  },
                  {"-output", "out.bin", "-cache-dir", "plain/cache"}, "4x3", 0, kLoaded + kGenerated,
                  "TS Warning: cannot create cache dir plain/cache: mkdir plain: " +
                      onPlatform("not a directory", "File already exists.") + "\n",
                  "plain/cache/logo_4x3.bin"}),
    [](const auto& info) { return info.param.name; });

// An entry that is a link to a device that never ends: the look-up gives up on it past the
// bound of what is not a regular file (a miss), and the store's write fails. On Linux the
// failure removes the link. A Windows program under Wine sees the device itself through the
// link (a character device), which Wine refuses to delete (invalid parameter): the link stays.
INSTANTIATE_TEST_SUITE_P(
    EndlessEntry, FaultTest,
    ::testing::Values(
        FaultCase{"CacheEntryLinkedToDevFull",
                  [](ReliabilityTest& t) {
                    fs::create_directories(t.path("cache"));
                    fs::create_symlink("/dev/full", t.path("cache/logo_4x3.bin"));
                    return std::string();
                  },
                  {"-output", "out.bin"}, "4x3", 0, kLoaded + kGenerated,
                  "TS Warning: cannot save cache " + shownRelative("cache/logo_4x3.bin") + ": write " +
                      shownRelative("cache/logo_4x3.bin") + ": " + reasonText(Reason::kNoSpace) + "\n",
                  "cache/logo_4x3.bin", false, onPlatform("cache/logo_4x3.bin", "")}),
    [](const auto& info) { return info.param.name; });

// A device is written, never removed: a failed write to /dev/full leaves it in place on
// both roads. Only root could remove it, so only root's run shows anything.
TEST_F(ReliabilityTest, OutputOnDevFullLeavesTheDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "only root could remove /dev/full";
  struct stat before;
  if (lstat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) {
    GTEST_SKIP() << "this machine has no /dev/full device";
  }
  copyFixture("reliability/uniform.png", "logo.png");
  for (const char* road : {"miss", "hit"}) {
    const Outcome r = runHere({"-size", "4x3", "-image", "logo.png", "-output", "/dev/full"});
    EXPECT_EQ(r.status, 1) << road;
    struct stat after;
    ASSERT_EQ(lstat("/dev/full", &after), 0) << road << ": /dev/full was removed";
    EXPECT_TRUE(S_ISCHR(after.st_mode) && after.st_rdev == before.st_rdev) << road;
  }
}

// ---------------------------------------------------------------------------------------
// Writes broken in the middle by tests/support/stop_mid_write.cc, preloaded: it reaches the
// writes of a program of this machine, and those of a Windows program, which Wine (a process
// of this machine) makes with the same write().

// Why the preloaded library cannot reach pixforge's writes, or "".
std::string needPreloadedWrites() {
  // Node, which runs the WebAssembly program, is a process of this machine too.
  if (testingWindows() || testingNode() || emulatorPrefix(PIXFORGE_BINARY, "pixforge").empty()) {
    return "";
  }
  return "the preloaded library is built for this machine, pixforge runs under an emulator";
}

// The environment that preloads the library, with `fault` ("STOP_MID_WRITE=PATH" or
// "FAIL_MID_WRITE=PATH"). ld.so splits LD_PRELOAD at spaces, which a checkout's path may
// hold: the library is named by its file name alone and found in its directory through
// LD_LIBRARY_PATH, which only colons and semicolons split.
std::vector<std::string> withPreloadedFault(const std::string& fault) {
  std::string sanitizer = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  sanitizer += std::string(sanitizer.empty() ? "" : ":") + "verify_asan_link_order=0";
  const fs::path library = STOP_MID_WRITE_LIBRARY;
  std::string search = library.parent_path().string();
  if (const char* inherited = std::getenv("LD_LIBRARY_PATH")) search += std::string(":") + inherited;
  return {"LD_PRELOAD=" + library.filename().string(), "LD_LIBRARY_PATH=" + search, fault,
          "ASAN_OPTIONS=" + sanitizer};
}

// A write that fails after the output was cut to zero and half written, as on a file system
// that fills up, with no mount needed (Wine's server would not see one): on both roads the
// run fails with the write's reason, the old output is gone and no short one stays, and the
// cache is whole.
TEST_F(ReliabilityTest, FailedWriteRemovesTheOutput) {
  if (std::string why = needPreloadedWrites(); !why.empty()) GTEST_SKIP() << why;
  copyFixture("reliability/uniform.png", "logo.png");
  const std::vector<std::string> args = {"-size", "64x64", "-image", "logo.png", "-output", "out.bin"};
  const struct {
    const char* road;
    std::string out;
  } roads[] = {
      {"miss", expectedText(kLoadedBig + "Cached: cache/logo_64x64.bin\n", dir())},
      {"hit", expectedText("Using cached: cache/logo_64x64.bin\n", dir())},
  };
  for (const auto& [road, out] : roads) {
    writeFileOrFail(path("out.bin"), "the old logo");
    const Outcome r = runGuarded(
        {args, dir(), {}, {}, withPreloadedFault("FAIL_MID_WRITE=" + path("out.bin").string())},
        path(std::string("failed-") + road));
    ASSERT_EQ(r.guard, "") << road;
    EXPECT_EQ(r.status, 1) << road << ": " << r.err;
    EXPECT_EQ(r.out, out) << road;
    EXPECT_EQ(r.err, "TS cannot write output out.bin: write out.bin: " +
                         reasonText(Reason::kNoSpace) + "\n")
        << road;
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("out.bin")))) << road << ": the output stays";
    EXPECT_EQ(readFileOrFail(path("cache/logo_64x64.bin")), uniformText(64, 64)) << road;
  }
}

// ---------------------------------------------------------------------------------------
// Runs ended by a signal in the middle of writing the output. The run is stopped half-way
// through its first write to the output (tests/support/stop_mid_write.cc, preloaded), so
// the signal comes at the same point every time; then it is continued.

struct SignalCase {
  std::string name;
  int signal;
  std::string size;
  // Why the signal is no Windows console event under Wine, or "" (Wine makes SIGINT the
  // console's Ctrl-C event).
  std::string notAConsoleEvent = "";
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// Waits until the run stops (true) or ends on its own (false, with the outcome in `why`).
bool stopped(const Started& run, std::string& why) {
  const auto deadline = Clock::now() + kTimeGuard;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(run.pid, &status, WUNTRACED | WNOHANG);
    if (got == run.pid && WIFSTOPPED(status)) return true;
    if (got != 0) {
      why = "the run ended before the write where it stops: status " + std::to_string(status) +
            "\n" + readFileOrFail(run.out) + readFileOrFail(run.err);
      return false;
    }
    if (Clock::now() > deadline) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      why = "the run never reached the write where it stops";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// True when the file holds exactly uniformText(width, height), read a piece at a time.
bool holdsUniformText(const fs::path& file, int64_t width, int64_t height) {
  std::ifstream in(file, std::ios::binary);
  const std::string piece = repeat("123456", 1 << 20);
  std::string got(piece.size(), '\0');
  int64_t left = width * height * 6;
  while (left > 0 && in) {
    const size_t n = size_t(std::min<int64_t>(left, int64_t(piece.size())));
    in.read(got.data(), std::streamsize(n));
    if (size_t(in.gcount()) != n || got.compare(0, n, piece, 0, n) != 0) return false;
    left -= int64_t(n);
  }
  return left == 0 && in.peek() == std::char_traits<char>::eof();
}

class SignalTest : public ReliabilityTest, public ::testing::WithParamInterface<SignalCase> {
 protected:

  // Runs pixforge on args with an old out.bin, signalled half-way through writing it.
  Outcome interrupted(const std::vector<std::string>& args, int sig, size_t bytes) {
    writeFileOrFail(path("out.bin"), "the old logo");
    const Started run =
        start({args, dir(), {}, {}, withPreloadedFault("STOP_MID_WRITE=" + path("out.bin").string())},
              path("run" + std::to_string(++interruptedRuns_)));
    std::string why;
    if (!stopped(run, why)) {
      ADD_FAILURE() << why;
      return {};
    }
    EXPECT_EQ(fs::file_size(path("out.bin")), bytes / 2) << "stopped elsewhere than half-way";
    kill(run.pid, sig);
    kill(run.pid, SIGCONT);
    return finish({run})[0];
  }

 private:
  int interruptedRuns_ = 0;
};

// The miss is signalled in the middle of its output's write, then the hit on the entry that
// the miss stored: each time the old output is gone and no short one stays, the process
// ends with the signal's status, and the cache holds the whole text.
TEST_P(SignalTest, NoOutputStaysAndTheCacheIsWhole) {
  const SignalCase& c = GetParam();
  if (!c.notAConsoleEvent.empty()) {
    if (std::string why = notOnWindows(c.notAConsoleEvent); !why.empty()) GTEST_SKIP() << why;
  }
  if (std::string why = needPreloadedWrites(); !why.empty()) GTEST_SKIP() << why;
  // Windows ends a program on Ctrl-C with STATUS_CONTROL_C_EXIT; Wine hands its low byte to
  // the Linux parent as the exit status.
  constexpr int kControlCExit = int(0xC000013Au & 0xFFu);
  copyFixture("reliability/uniform.png", "logo.png");
  const size_t x = c.size.find('x');
  const int64_t width = std::stoll(c.size.substr(0, x)), height = std::stoll(c.size.substr(x + 1));
  const size_t bytes = size_t(width * height * 6);
  const std::vector<std::string> args = {"-size", c.size, "-image", "logo.png", "-output", "out.bin"};
  const std::string cacheFile = "cache/logo_" + c.size + ".bin";
  const struct {
    const char* road;
    std::string out;
  } roads[] = {
      {"miss", expectedText("Loaded: $DIR/logo.png (png, 2x2)\nResizing to " + c.size +
                                "...\nCached: " + cacheFile + "\n",
                            dir())},
      {"hit", expectedText("Using cached: " + cacheFile + "\n", dir())},
  };
  for (const auto& [road, out] : roads) {
    const Outcome r = interrupted(args, c.signal, bytes);
    ASSERT_EQ(r.guard, "") << road;
    EXPECT_EQ(r.status, onPlatform(128 + c.signal, kControlCExit)) << road << ": " << r.err;
    EXPECT_EQ(r.out, out) << road;
    EXPECT_EQ(r.err, "") << road;
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("out.bin")))) << road << ": the output stays";
    EXPECT_TRUE(holdsUniformText(path(cacheFile), width, height)) << road << ": the cache is not whole";
  }
}

// A signal in the middle of the cache entry's write, which holds the terminating signals
// back: the entry is written whole, and the run ends with the signal as the hold ends,
// before it opens its output (the old one stays). SIGPIPE is not held back: it ends the run
// at once, and the short entry is removed.
TEST_P(SignalTest, TheStoreEndsWholeOrNotAtAll) {
  const SignalCase& c = GetParam();
  if (std::string why = notOnWindows("Wine ends a Windows program on its console's Ctrl-C event "
                                     "at once, held or not");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (std::string why = needPreloadedWrites(); !why.empty()) GTEST_SKIP() << why;
  copyFixture("reliability/uniform.png", "logo.png");
  writeFileOrFail(path("out.bin"), "the old logo");
  const fs::path entry = path("cache/logo_300x200.bin");
  const Started run = start({{"-size", "300x200", "-image", "logo.png", "-output", "out.bin"},
                             dir(), {}, {}, withPreloadedFault("STOP_MID_WRITE=" + entry.string())},
                            path("run"));
  std::string why;
  ASSERT_TRUE(stopped(run, why)) << why;
  kill(run.pid, c.signal);
  kill(run.pid, SIGCONT);
  const Outcome r = finish({run})[0];
  ASSERT_EQ(r.guard, "");
  EXPECT_EQ(r.status, 128 + c.signal) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFileOrFail(path("out.bin")), "the old logo");
  if (c.signal == SIGPIPE) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << "a short entry stays";
  } else {
    EXPECT_TRUE(holdsUniformText(entry, 300, 200)) << "the entry is not whole";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Interrupted, SignalTest,
    ::testing::Values(SignalCase{"Sigint12000x8000", SIGINT, "12000x8000"},
                      SignalCase{"Sigterm12000x8000", SIGTERM, "12000x8000",
                                 "Wine ends a Windows program on SIGTERM itself, with no "
                                 "console event"},
                      SignalCase{"Sighup", SIGHUP, "64x64",
                                 "Wine ends a Windows program on SIGHUP itself, with no "
                                 "console event (a console's close is no signal there)"},
                      SignalCase{"Sigpipe", SIGPIPE, "64x64",
                                 "Windows has no SIGPIPE: a write to a closed pipe fails"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// An open that waits: a FIFO without a reader at the output, at the cache entry, or at the
// preview's PNG. A terminating signal ends the waiting run at once with its own status, as
// it would any other run (a build tool's SIGTERM must end the job); nothing was created or
// written, so a reader that comes later reads nothing.

bool waitUntilInFlock(pid_t pid);

// Whether a system call number is an open: openat, and open where the machine has it
// (aarch64 has none).
bool isAnOpen(long number) {
#ifdef SYS_open
  if (number == SYS_open) return true;
#endif
  return number == SYS_openat;
}

// The state letter of a process or thread (R, S, Z, ...), '?' when it is gone.
char stateOf(const fs::path& stat) {
  std::ifstream in(stat);
  std::string line;
  std::getline(in, line);
  const size_t end = line.rfind(')');  // the state follows the name, which may hold anything
  return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

// Waits until a thread of the run sleeps in an open, which only the open of a FIFO does
// here, or the run ends. Any thread: the Node program opens on a worker thread.
bool sleepsInAnOpen(pid_t pid) {
  const auto deadline = Clock::now() + kTimeGuard;
  const fs::path process = "/proc/" + std::to_string(pid);
  while (Clock::now() < deadline) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(process / "task", ec)) {
      std::ifstream syscall(task.path() / "syscall");
      long number = -1;
      if (syscall >> number && isAnOpen(number) && stateOf(task.path() / "stat") == 'S') {
        return true;
      }
    }
    const char state = stateOf(process / "stat");
    if (state == 'Z' || state == '?') return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct BlockedOpenCase {
  std::string name;
  int signal;
  std::string fifo;  // what is a FIFO: "out.bin", "cache/logo_4x3.bin" or the preview's "out.png"
  std::string out;   // standard output, "$DIR" for the test's directory
  std::vector<std::string> absent;  // what the run must not have created
};

void PrintTo(const BlockedOpenCase& c, std::ostream* os) { *os << c.name; }

class BlockedOpenTest : public ReliabilityTest,
                        public ::testing::WithParamInterface<BlockedOpenCase> {};

TEST_P(BlockedOpenTest, ASignalEndsTheWaitAndNothingIsWritten) {
  const BlockedOpenCase& c = GetParam();
  if (std::string why = notOnWindows("a Windows program opens no FIFO of this machine; its own "
                                     "wait, for another process's file, is SharingWaitTest's");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  // SIGQUIT would dump a core.
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  const rlimit noCore{0, core.rlim_max};
  setrlimit(RLIMIT_CORE, &noCore);
  copyFixture("reliability/uniform.png", "logo.png");
  writeFileOrFail(path("in.txt"), uniformText(4, 3));
  fs::create_directories(path("cache"));
  // The look-up would wait in its own open of a FIFO at the entry, before the store: the
  // FIFO comes while the store waits for the directory's lock, which the test holds shared.
  const bool entry = c.fifo.starts_with("cache/");
  if (entry) {
    if (std::string why = notUnderNode("its cache lock is a lock file of its own (docs/web.md), "
                                       "not the directory's flock that places the FIFO here");
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  const int lock = open(path("cache").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_SH), 0);
  if (!entry) {
    ASSERT_EQ(mkfifo(path(c.fifo).c_str(), 0644), 0) << std::strerror(errno);
    close(lock);
  }
  Command command{{"-size", "4x3", "-image", "logo.png", "-output", "out.bin"}, dir()};
  if (c.fifo == "out.png") {
    command.args = {"-input", "in.txt", "-size", "4x3", "-output", "out.png"};
    command.program = PIXFORGE_PREVIEW_BINARY;
    command.name = "pixforge-preview";
  }
  const Started run = start(command, path("run"));
  if (entry) {
    const bool storing = waitUntilInFlock(run.pid);
    EXPECT_EQ(mkfifo(path(c.fifo).c_str(), 0644), 0) << std::strerror(errno);
    close(lock);
    EXPECT_TRUE(storing) << "the store never waited for the lock";
  }
  const bool waiting = sleepsInAnOpen(run.pid);
  kill(run.pid, c.signal);
  const Outcome r = finish({run})[0];
  setrlimit(RLIMIT_CORE, &core);
  ASSERT_TRUE(waiting) << "the run never waited in the open: status " << r.status << "\n" << r.err;
  ASSERT_EQ(r.guard, "");
  EXPECT_EQ(r.status, 128 + c.signal) << r.err;
  EXPECT_EQ(r.out, expectedText(c.out, dir()));
  // qemu-user says on its own line that the program ended on a signal that dumps core.
  static const std::regex kEmulatorsWord("qemu: uncaught target signal [^\n]*\n");
  EXPECT_EQ(std::regex_replace(r.err, kEmulatorsWord, ""), "");
  // A reader now: the FIFO is as it was, and no byte was written into it.
  EXPECT_TRUE(fs::is_fifo(path(c.fifo)));
  const int reader = open(path(c.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  char byte;
  EXPECT_EQ(read(reader, &byte, 1), 0) << "a byte was written";
  close(reader);
  for (const std::string& other : c.absent) {
    EXPECT_FALSE(fs::exists(path(other))) << other << " was created";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlockedOpenTest,
    ::testing::Values(
        BlockedOpenCase{"OutputSigterm", SIGTERM, "out.bin", kLoaded + kCached, {}},
        BlockedOpenCase{"OutputSigint", SIGINT, "out.bin", kLoaded + kCached, {}},
        BlockedOpenCase{"OutputSighup", SIGHUP, "out.bin", kLoaded + kCached, {}},
        BlockedOpenCase{"OutputSigquit", SIGQUIT, "out.bin", kLoaded + kCached, {}},
        BlockedOpenCase{"CacheEntrySigterm", SIGTERM, "cache/logo_4x3.bin", kLoaded,
                        {"out.bin"}},
        BlockedOpenCase{"CacheEntrySigint", SIGINT, "cache/logo_4x3.bin", kLoaded,
                        {"out.bin"}},
        BlockedOpenCase{"PreviewSigterm", SIGTERM, "out.png", "", {"out.bin", "cache/logo_4x3.bin"}},
        BlockedOpenCase{"PreviewSigint", SIGINT, "out.png", "", {"out.bin", "cache/logo_4x3.bin"}}),
    [](const auto& info) { return info.param.name; });

// Windows' wait: an output that another process holds open without sharing is tried again
// for up to ten seconds. Ctrl-C ends that wait at once (the signals are held only around
// each try), and the other process's file is left as it is.
TEST_F(ReliabilityTest, SharingWaitEndsOnCtrlC) {
  if (!testingWindows()) {
    GTEST_SKIP() << "Linux's open never waits for another process's file; Windows' sharing does";
  }
  if (std::string why = needPreloadedWrites(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kControlCExit = int(0xC000013Au & 0xFFu);
  copyFixture("reliability/uniform.png", "logo.png");
  const std::vector<std::string> args = {"-size", "64x64", "-image", "logo.png", "-output", "out.bin"};
  // The first run stores the entry, then stops half-way through its output, holding it.
  const Started holder = start(
      {args, dir(), {}, {}, withPreloadedFault("STOP_MID_WRITE=" + path("out.bin").string())},
      path("holder"));
  std::string why;
  ASSERT_TRUE(stopped(holder, why)) << why;
  // The second hits, and waits to open the output.
  const Started waiter = start({args, dir()}, path("waiter"));
  const auto deadline = Clock::now() + kTimeGuard;
  while (Clock::now() < deadline && readFileOrFail(waiter.out).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(waiter.pid, SIGINT);
  const Outcome w = finish({waiter})[0];
  EXPECT_EQ(fs::file_size(path("out.bin")), size_t(64 * 64 * 6 / 2)) << "the waiter touched it";
  kill(holder.pid, SIGKILL);
  kill(holder.pid, SIGCONT);
  finish({holder});
  ASSERT_EQ(w.guard, "");
  EXPECT_EQ(w.status, kControlCExit) << w.err;
  EXPECT_EQ(w.out, expectedText("Using cached: cache/logo_64x64.bin\n", dir()));
  EXPECT_EQ(w.err, "");
}

// ---------------------------------------------------------------------------------------
// A store that never ends: killed (SIGKILL: a CI job's cancellation, the out-of-memory
// killer) right after the open of its entry, or half-way through writing it. The entry
// that stays must never be a hit: the next run misses, converts, stores the whole text
// again ("Cached:") and writes it, and the entry has its proper bits once more, so the
// run after that hits. An entry made unreadable by hand keeps its bits through all that.

struct KilledStoreCase {
  std::string name;
  std::string fault;     // the stop of stop_mid_write.cc, at the entry's first write
  size_t bytesAtStop;    // of the entry when the run is killed
  bool unreadableByHand;  // the entry is there before, made 0200 by hand
};

void PrintTo(const KilledStoreCase& c, std::ostream* os) { *os << c.name; }

class KilledStoreTest : public ReliabilityTest,
                        public ::testing::WithParamInterface<KilledStoreCase> {};

TEST_P(KilledStoreTest, NextRunMissesAndStoresAgain) {
  const KilledStoreCase& c = GetParam();
  if (std::string why = needPreloadedWrites(); !why.empty()) GTEST_SKIP() << why;
  if (c.unreadableByHand) {
    if (std::string why = notOnWindows("Windows has no owner's read bit (its mark is the entry's "
                                       "attributes: CacheMarkTest)");
        !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  copyFixture("reliability/uniform.png", "logo.png");
  const std::string entry = "cache/logo_64x64.bin";
  fs::create_directories(path("cache"));
  if (c.unreadableByHand) {
    writeFileOrFail(path(entry), "by hand");
    fs::permissions(path(entry), fs::perms(0200));
  }
  const std::vector<std::string> args = {"-size", "64x64", "-image", "logo.png", "-output", "out.bin"};
  const Started killed =
      start({args, dir(), {}, {}, withPreloadedFault(c.fault + "=" + path(entry).string())},
            path("killed"));
  std::string why;
  ASSERT_TRUE(stopped(killed, why)) << why;
  EXPECT_EQ(fs::file_size(path(entry)), c.bytesAtStop) << "stopped elsewhere";
  kill(killed.pid, SIGKILL);
  const Outcome k = finish({killed})[0];
  ASSERT_EQ(k.status, 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(path(entry))) << "nothing to test: the killed store left no entry";

  const mode_t mask = ::umask(0);
  ::umask(mask);
  const std::string miss =
      expectedText(kLoadedBig + "Cached: " + entry + "\nGenerated: out.bin (64x64, 24576 bytes)\n", dir());
  const std::string hit = expectedText("Using cached: " + entry + "\nWritten: out.bin (64x64)\n", dir());
  for (const char* when : {"after the kill", "after the store that followed"}) {
    SCOPED_TRACE(when);
    const Outcome r = runHere(args);
    ASSERT_EQ(r.guard, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const bool first = std::string(when) == "after the kill";
    EXPECT_EQ(r.out, first || c.unreadableByHand ? miss : hit);
    EXPECT_TRUE(holdsUniformText(path("out.bin"), 64, 64));
    if (!testingWindows()) {
      EXPECT_EQ(fs::status(path(entry)).permissions(),
                fs::perms(c.unreadableByHand ? 0200 : 0644 & ~mask));
    }
    // An entry unreadable by hand stays so; the test, unless it runs as root, reads it only
    // with the bit lent for the moment.
    if (c.unreadableByHand) fs::permissions(path(entry), fs::perms::owner_read, fs::perm_options::add);
    EXPECT_TRUE(holdsUniformText(path(entry), 64, 64));
    if (c.unreadableByHand) fs::permissions(path(entry), fs::perms(0200));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Interrupted, KilledStoreTest,
    ::testing::Values(
        KilledStoreCase{"RightAfterTheOpen", "STOP_BEFORE_WRITE", 0, false},
        KilledStoreCase{"HalfWayThroughTheWrite", "STOP_MID_WRITE", 64 * 64 * 6 / 2, false},
        KilledStoreCase{"HalfWayThroughAnUnreadableEntry", "STOP_MID_WRITE", 64 * 64 * 6 / 2, true}),
    [](const auto& info) { return info.param.name; });

// A store whose write fails half-way (a full disk) while eight runs of the same key wait
// to read the entry. The failed store removes its entry; a reader finds no entry, or the
// whole text of a later store, never the half that was written: each one ends with the
// whole text in its output. On Windows the readers retry the open while the store holds
// the entry, so they are there at the very moment it closes it.
TEST_F(ReliabilityTest, FailedStoreWithReadersWaiting) {
  if (std::string why = needPreloadedWrites(); !why.empty()) GTEST_SKIP() << why;
  copyFixture("reliability/uniform.png", "logo.png");
  const std::string entry = "cache/logo_64x64.bin";
  fs::create_directories(path("cache"));
  fs::create_directories(path("out"));
  const Started store = start(
      {{"-size", "64x64", "-image", "logo.png", "-output", "store.bin"}, dir(), {}, {},
       withPreloadedFault("STOP_THEN_FAIL=" + path(entry).string())},
      path("store"));
  std::string why;
  ASSERT_TRUE(stopped(store, why)) << why;
  constexpr int kReaders = 8;
  std::vector<Started> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(start({{"-size", "64x64", "-image", "logo.png", "-output",
                              "out/" + std::to_string(i) + ".bin"},
                             dir()},
                            path("reader" + std::to_string(i))));
  }
  // Time for the readers to reach the entry (on Linux its directory's lock, on Windows the
  // retried open); one that comes later only makes the test weaker, never wrong.
  std::this_thread::sleep_for(std::chrono::milliseconds(onPlatform(300, 2000)));
  kill(store.pid, SIGCONT);
  const Outcome s = finish({store})[0];
  ASSERT_EQ(s.guard, "");
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "TS Warning: cannot save cache " + shownRelative(entry) + ": write " +
                       shownRelative(entry) + ": " + reasonText(Reason::kNoSpace) + "\n");
  EXPECT_TRUE(holdsUniformText(path("store.bin"), 64, 64));
  const std::vector<Outcome> outcomes = finish(readers);
  for (int i = 0; i < kReaders; ++i) {
    const Outcome& o = outcomes[size_t(i)];
    SCOPED_TRACE("reader " + std::to_string(i) + ": " + o.out + o.err);
    ASSERT_EQ(o.guard, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(holdsUniformText(path("out/" + std::to_string(i) + ".bin"), 64, 64));
  }
  if (fs::exists(path(entry))) {
    EXPECT_TRUE(holdsUniformText(path(entry), 64, 64));
  }
}

// ---------------------------------------------------------------------------------------
// The working directory, the images directory and the source itself going wrong.

struct CwdCase {
  std::string name;
  bool stalePwd;  // PWD still names the removed directory; else it is unset
};

void PrintTo(const CwdCase& c, std::ostream* os) { *os << c.name; }

class RemovedCwdTest : public ReliabilityTest, public ::testing::WithParamInterface<CwdCase> {};

// A relative image path needs the working directory; when it has been removed there is none
// to make the path absolute against.
TEST_P(RemovedCwdTest, RelativeImagePathIsInvalid) {
  if (std::string why = notOnWindows("Wine cannot start a program in a removed working directory");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (std::string why = notUnderNode("Node cannot start a worker thread in a removed working "
                                     "directory (docs/web.md)");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  const fs::path gone = path("gone");
  fs::create_directories(gone);
  copyFixture("reliability/uniform.png", "gone/logo.png");
  Command c{{"-size", "4x3", "-image", "logo.png"}, gone, {}, [&gone] { fs::remove_all(gone); }};
  if (!GetParam().stalePwd) c.prefix = {"env", "-u", "PWD"};
  const Outcome r = runGuarded(c, path("run"));
  ASSERT_EQ(r.guard, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("TS invalid image path \"logo.png\": ")) << r.err;
  EXPECT_TRUE(lineCount(r.err, 1)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, RemovedCwdTest,
                         ::testing::Values(CwdCase{"StalePwd", true}, CwdCase{"NoPwd", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ReliabilityTest, ImagesDirThatIsAFileHasNoCandidates) {
  writeFileOrFail(path("pics"), "not a directory");
  const Outcome r = runHere({"-size", "4x3", "-image", "logo", "-images-dir", "pics"});
  ASSERT_EQ(r.guard, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "TS image not found for short name \"logo\" in directory \"pics\"\n"
            "Expected one of: logo_4x3.png, logo.png, logo.jpg, ...\n");
  EXPECT_FALSE(fs::exists(path("cache")));
}

// Waits until the process is blocked in flock(2), or gives up after the time guard.
bool waitUntilInFlock(pid_t pid) {
  const auto deadline = Clock::now() + kTimeGuard;
  while (Clock::now() < deadline) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (syscall >> number && number == SYS_flock) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct VanishCase {
  std::string name;
  std::function<void(const fs::path&)> change;  // what happens to the chosen file
  std::string err;
};

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

class VanishingSourceTest : public ReliabilityTest,
                            public ::testing::WithParamInterface<VanishCase> {};

// The short-name lookup finds images/logo.png; the file then goes away before the load
// opens it. The run is held between the two by a lock on the cache directory that the test
// holds exclusively, as a store of another run would.
TEST_P(VanishingSourceTest, LoadFailsWithItsOwnMessage) {
  if (std::string why = notOnWindows("a Windows run locks the cache's entries, not its directory "
                                     "(docs/platforms.md), so no lock holds it before the load");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (std::string why = notUnderNode("its cache lock is a lock file of its own (docs/web.md), "
                                     "not the directory's flock that holds a native run");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  copyFixture("reliability/uniform.png", "images/logo.png");
  fs::create_directories(path("cache"));
  const int lock = open(path("cache").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const Started run = start({{"-size", "4x3", "-image", "logo"}, dir()}, path("run"));
  const bool held = waitUntilInFlock(run.pid);
  GetParam().change(path("images/logo.png"));
  close(lock);
  const Outcome r = finish({run})[0];
  if (!held) GTEST_SKIP() << "the run never waited for the cache directory's lock";
  ASSERT_EQ(r.guard, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_TRUE(fs::is_empty(path("cache")));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VanishingSourceTest,
    ::testing::Values(
        VanishCase{"Removed", [](const fs::path& p) { fs::remove(p); },
                   "TS cannot open image images/logo.png: open images/logo.png: " +
                       reasonText(Reason::kNoSuchFile) + "\n"},
        VanishCase{"ReplacedByADirectory",
                   [](const fs::path& p) {
                     fs::remove(p);
                     fs::create_directory(p);
                   },
                   "TS cannot decode image images/logo.png: image: unknown format\n"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Concurrency: many runs at once on one cache directory.

struct Job {
  std::string name;  // base name: images/<name>.png
  std::string size;
  std::string cacheDir;  // one of several spellings of the same directory
};

std::string cacheFileOf(const Job& j) {
  std::string dir = j.cacheDir;
  while (dir.starts_with("./")) dir.erase(0, 2);
  while (dir.size() > 1 && dir.ends_with("/")) dir.pop_back();
  return dir + "/" + j.name + "_" + j.size + ".bin";
}

// 64 runs at a time, over 100 rounds: rounds of one key on an empty cache (every run races
// to store it), of several keys and sizes on an empty cache, and of several keys on a warm
// one; the cache directory is named as "cache", through a symbolic link, as "./link/" and
// absolutely. Every run succeeds with exactly the output of a lone run, and every entry is
// byte-identical to a lone run's. Under Wine, where a run costs a hundred times more, two and
// four runs at a time over twelve rounds; under Node, whose start costs about 70 ms, eight
// and sixteen over thirty.
TEST_F(ReliabilityTest, ManyRunsAtOnceOnOneCache) {
  const int kRounds = testingNode() ? 30 : onPlatform(100, 12);
  const std::vector<std::string> names = {"ramp", "flat", "ramp2"};
  const std::vector<std::string> sizes = {"1x1", "5x3", "7x11", "40x30"};
  copyFixture("reliability/ramp.png", "images/ramp.png");
  copyFixture("reliability/ramp.png", "images/ramp2.png");
  copyFixture("reliability/uniform.png", "images/flat.png");
  fs::create_directories(path("lone"));
  fs::create_directories(path("out"));
  fs::create_directories(path("logs"));

  // The panel text of each key, from runs alone with a cache of their own.
  std::map<std::string, std::string> expected;
  for (const std::string& name : names) {
    for (const std::string& size : sizes) {
      const Outcome lone = runGuarded(
          {{"-size", size, "-image", name, "-cache-dir", "lone", "-output", "lone.bin"}, dir()},
          path("logs/lone"));
      ASSERT_EQ(lone.status, 0) << lone.err;
      expected[name + "_" + size] = readFileOrFail(path("lone.bin"));
    }
  }
  fs::create_directories(path("cache"));
  fs::create_directory_symlink("cache", path("link"));
  const std::vector<std::string> spellings = {"cache", "link", "./link/", path("cache").string()};

  const std::vector<int> runsAtATime = testingNode() ? std::vector<int>{8, 16}
                                      : onPlatform(std::vector<int>{64}, std::vector<int>{2, 4});
  for (const int kRuns : runsAtATime) {
    SCOPED_TRACE(std::to_string(kRuns) + " runs at a time");
    int failures = 0;
    for (int round = 0; round < kRounds && failures == 0; ++round) {
      const int kind = round % 3;  // 0: one key, 1: many keys, 2: many keys, warm cache
      // Emptied rather than removed: with the directory gone, the link would dangle, and a
      // run creating the directory through it is refused ("mkdir link: file exists").
      if (kind != 2) {
        for (const auto& entry : fs::directory_iterator(path("cache"))) fs::remove(entry.path());
      }
      std::vector<Job> jobs;
      for (int i = 0; i < kRuns; ++i) {
        jobs.push_back(kind == 0 ? Job{"ramp", "7x11", spellings[size_t(i) % spellings.size()]}
                                 : Job{names[size_t(i + round) % names.size()],
                                       sizes[size_t(i / 3 + round) % sizes.size()],
                                       spellings[size_t(i) % spellings.size()]});
      }
      std::vector<Started> started;
      for (int i = 0; i < kRuns; ++i) {
        const Job& j = jobs[size_t(i)];
        const std::string output = "out/" + std::to_string(i) + ".bin";
        started.push_back(start({{"-size", j.size, "-image", j.name, "-cache-dir", j.cacheDir,
                                  "-output", output},
                                 dir()},
                                path("logs/" + std::to_string(i))));
      }
      const std::vector<Outcome> outcomes = finish(started);
      for (int i = 0; i < kRuns; ++i) {
        const Job& j = jobs[size_t(i)];
        const Outcome& o = outcomes[size_t(i)];
        const std::string& text = expected[j.name + "_" + j.size];
        const std::string output = "out/" + std::to_string(i) + ".bin";
        const std::string entry = shownRelative(cacheFileOf(j));
        const std::string hit = "Using cached: " + entry + "\nWritten: " + output + " (" + j.size + ")\n";
        const bool ok = o.guard.empty() && o.status == 0 && o.err.empty() &&
                        (o.out == hit || o.out.ends_with("Cached: " + entry +
                                                         "\nGenerated: " + output + " (" + j.size +
                                                         ", " + std::to_string(text.size()) +
                                                         " bytes)\n")) &&
                        readFileOrFail(path(output)) == text;
        if (!ok) {
          ++failures;
          ADD_FAILURE() << "round " << round << " run " << i << " (" << j.name << " " << j.size
                        << " via " << j.cacheDir << "): " << o.guard << " status " << o.status
                        << "\nstdout: " << o.out << "stderr: " << o.err << "output of "
                        << readFileOrFail(path(output)).size() << " bytes, expected " << text.size();
        }
      }
      for (const auto& entry : fs::directory_iterator(path("cache"))) {
        const std::string key = entry.path().stem().string();
        EXPECT_EQ(readFileOrFail(entry.path()), expected[key]) << "round " << round << ": " << key;
      }
    }
  }
}

}  // namespace
