/*
 * Starts a program as a child process, collects its output, and gives the end-to-end tests the
 * surroundings they compare it in. The first bytes of the program file decide its kind, and from
 * that follow the emulator words put in front of it and the paths and messages expected from it.
 * runProgram is the centre: it joins prefix, emulator words and arguments, forks, drains both
 * pipes and returns status and text. The functions that check a precondition return an empty
 * string when the test may go on, otherwise the reason to skip it. E2eTest gives each test a fresh
 * directory, which run uses as the working directory.
 */
#include "harness.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "memory.h"

extern char** environ;

std::string fixturePath(const std::string& relative) {
  return std::string(PIXFORGE_SOURCE_DIR) + "/tests/fixtures/" + relative;
}

// A file that cannot be read records a failure without ending the test; the caller then gets an
// empty string, the same as for an empty file.
std::string readFileOrFail(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces the content of an existing file. The parent directory must exist already, as nothing
// here creates it.
void writeFileOrFail(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

// Only a stamp at the start of the text or of a line is replaced, so "dddd/dd/dd dd:dd:dd invalid
// size" becomes "TS invalid size". "$1" puts back the newline that the match took in.
std::string maskTimestamps(const std::string& text) {
  static const std::regex stamp(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_replace(text, stamp, "$1TS ");
}

namespace {

// What kind of program a file holds, from its first bytes. A Node program is a script
// whose "#!" line runs node: the WebAssembly build's launchers (scripts/wasm-check).
enum class ProgramKind { kOwn, kOtherProcessor, kWindows, kNode };

ProgramKind programKind(const std::string& program) {
  constexpr uint16_t kOwnMachine =
#if defined(__aarch64__)
      EM_AARCH64;
#else
      EM_X86_64;
#endif
  // 20 bytes reach just past the ELF header's machine field, which is at offsets 18 and 19.
  unsigned char header[20] = {};
  std::ifstream in(program, std::ios::binary);
  // A file that does not open or is shorter than 20 bytes counts as kOwn. So does, as a rule, a
  // bare command name such as "true", which is no path from here and is left to the PATH search.
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return ProgramKind::kOwn;
  if (header[0] == '#' && header[1] == '!') {
    // Only the first 20 bytes of the line are searched: "#!/usr/bin/env node" takes 19, so "node"
    // just fits. A longer interpreter path would push it out of view.
    const std::string line(reinterpret_cast<const char*>(header), sizeof header);
    return line.substr(0, line.find('\n')).find("node") != std::string::npos ? ProgramKind::kNode
                                                                            : ProgramKind::kOwn;
  }
  // A PE file starts with the MS-DOS header's "MZ".
  if (header[0] == 'M' && header[1] == 'Z') return ProgramKind::kWindows;
  // The machine number is put together low byte first: bytes 0x3e 0x00 give 62, EM_X86_64. What is
  // no ELF file at all, such as a shell script, is kOwn too.
  if (std::memcmp(header, ELFMAG, SELFMAG) != 0 || (header[18] | header[19] << 8) == kOwnMachine) {
    return ProgramKind::kOwn;
  }
  return ProgramKind::kOtherProcessor;
}

}  // namespace

std::vector<std::string> emulatorPrefix(const std::string& program, const std::string& argv0) {
  // A script is started by the system with its own path as argv[0]; the launcher takes the
  // one asked for from PIXFORGE_ARGV0 and passes the variable on to nobody.
  if (programKind(program) == ProgramKind::kNode) return {"env", "PIXFORGE_ARGV0=" + argv0};
#ifdef PIXFORGE_EMULATOR
  // Only programs for another processor or system need it: the machine's own (sh, setpriv)
  // run as they are.
  const ProgramKind kind = programKind(program);
  if (kind == ProgramKind::kOwn) return {};
  // The setting is split at white space, so no single word of it can contain a space.
  std::vector<std::string> words;
  std::istringstream emulator(PIXFORGE_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  if (kind == ProgramKind::kWindows) {
    // Without a launcher the program is named by its own path, which suits an argv0 equal to the
    // file name without extension. Any other argv0 goes to the launcher as its first argument,
    // before the program that runProgram appends. shownProgram makes the same distinction, so the
    // two must change together.
    if (argv0 != std::filesystem::path(program).stem().string()) {
      const std::filesystem::path launcher =
          std::filesystem::path(program).parent_path() / "pixforge-argv0.exe";
      words.insert(words.end(), {launcher.string(), argv0});
    }
  } else {
    words.insert(words.end(), {"-0", argv0});
  }
  return words;
#else
  (void)program;
  (void)argv0;
  return {};
#endif
}

std::string shownProgram(const std::string& program, const std::string& argv0) {
  if (programKind(program) != ProgramKind::kWindows ||
      argv0 != std::filesystem::path(program).stem().string()) {
    return argv0;
  }
  return shownPath(program);
}

// Whatever is not a Windows program counts as Linux here, the Node launcher included. The file is
// read once and the answer kept for the process.
Platform testedPlatform() {
  static const Platform platform =
      programKind(PIXFORGE_BINARY) == ProgramKind::kWindows ? Platform::kWindows : Platform::kLinux;
  return platform;
}

bool testingWindows() { return testedPlatform() == Platform::kWindows; }

bool testingNode() {
  static const bool node = programKind(PIXFORGE_BINARY) == ProgramKind::kNode;
  return node;
}

int64_t testedMemoryBudget() {
  // 4 GiB less one 64 KiB page: emscripten's heap bound for MAXIMUM_MEMORY=4GB.
  constexpr int64_t kWasmMemory = (int64_t(1) << 32) - 65536;
  // With 16 GiB of memory the heap bound is the smaller, 4294901760 bytes, and half of it is
  // 2147450880.
  return testingNode() ? std::min(physicalMemoryBytes(), kWasmMemory) / 2 : memoryBudget();
}

std::string notUnderNode(const std::string& why) {
  return testingNode() ? "not for the WebAssembly program under Node: " + why : "";
}

std::string shownRelative(const std::string& path) {
  if (!testingWindows()) return path;
  std::string shown = path;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

// Expects an absolute path: "/tmp/a/../b" becomes "/tmp/b", or "Z:\tmp\b" for a Windows program,
// Wine's Z: drive being the root directory. The path is normalised as text only, so it need not
// exist.
std::string shownPath(const std::filesystem::path& path) {
  const std::string text = path.lexically_normal().string();
  return testingWindows() ? "Z:" + shownRelative(text) : text;
}

std::string reasonText(Reason reason) {
  // Linux's as pixforge writes them (strerror in lower case); Windows' as FormatMessage
  // gives them under Wine, which words them more shortly than Windows does ("File not
  // found." for "The system cannot find the file specified.").
  struct Texts {
    const char* forLinux;
    const char* forWindows;
  };
  static const std::map<Reason, Texts> texts = {
      {Reason::kNoSuchFile, {"no such file or directory", "File not found."}},
      {Reason::kNoSuchPath, {"no such file or directory", "Path not found."}},
      {Reason::kFileExists, {"file exists", "File already exists."}},
      {Reason::kAccessDenied, {"permission denied", "Access denied."}},
      {Reason::kNoSpace, {"no space left on device", "Disk full."}},
  };
  // at() throws for a Reason without an entry, so a new one needs its texts in the table.
  const Texts& t = texts.at(reason);
  return onPlatform(t.forLinux, t.forWindows);
}

// Turns a text written for Linux into what the tested program should print. Paths after $DIR are
// made absolute first; then, for Windows only, the relative paths in known output lines get
// backslashes.
std::string expectedText(std::string text, const std::filesystem::path& dir) {
  static const std::string kDir = "$DIR";
  for (size_t at; (at = text.find(kDir)) != std::string::npos;) {
    // The path runs up to a space, colon, newline or quote, or to the end of the text. With dir
    // "/tmp/t", "$DIR/a.png: x" gives rest "/a.png" and becomes "/tmp/t/a.png: x". A path with a
    // space would be cut short.
    const size_t end = text.find_first_of(": \n\"", at);
    const std::string rest = text.substr(at + kDir.size(), end - at - kDir.size());
    text.replace(at, end - at, shownPath(dir.string() + rest));
  }
  if (!testingWindows()) return text;
  static const std::regex joined(R"((^|\n)(Using cached: |Cached: |Using predefined: |Loaded: )([^\n]*))");
  std::string out;
  auto from = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), joined), done; it != done; ++it) {
    // Copies everything since the last match, label included, unchanged; only the third group, the
    // rest of the line after the label, is converted.
    out.append(from, (*it)[3].first);
    out += shownRelative((*it)[3].str());
    from = (*it)[3].second;
  }
  out.append(from, text.cend());
  return out;
}

std::string notOnWindows(const std::string& why) {
  return testingWindows() ? "not for a Windows program: " + why : "";
}

std::vector<std::string> environmentWith(const std::vector<std::string>& entries) {
  // Inherited entries of a given name are left out, not just put after the given ones: an
  // emulator may keep the last of two, where the C library takes the first.
  std::vector<std::string> env = entries;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // The name keeps its "=", so a given "PATH=..." does not drop an inherited "PATH_INFO=...".
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    const bool given = std::any_of(entries.begin(), entries.end(),
                                   [&](const std::string& g) { return g.starts_with(name); });
    if (!given) env.emplace_back(entry);
  }
  return env;
}

// Standard output is returned as it came, standard error with its timestamps masked. Status is the
// exit code, or 128 plus the signal number, so SIGKILL gives 137; 126 also stands for a working
// directory that could not be entered and 127 for a program that could not be started.
RunResult runProgram(const std::string& program, const std::string& argv0,
                     const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::string>& env, const std::vector<std::string>& prefix) {
  // With words in front (a prefix, an emulator), the first of them is the program started,
  // and the program itself is an argument.
  std::vector<std::string> argvStrings = prefix;
  const std::vector<std::string> emulator = emulatorPrefix(program, argv0);
  argvStrings.insert(argvStrings.end(), emulator.begin(), emulator.end());
  // argv0 is passed directly only when nothing goes in front. With prefix {"env"} and program
  // "bash" the command is "env bash ...", and env names the program itself.
  const bool direct = argvStrings.empty();
  argvStrings.push_back(direct ? argv0 : program);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argvStrings, which must not change from here until the exec.
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings = environmentWith(env);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // O_CLOEXEC closes the child's original pipe ends at exec; the copies dup2 makes on descriptors
  // 1 and 2 do not carry the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // A direct start does no PATH search, and a relative program path counts from cwd, since chdir
    // came first. Otherwise the first word is searched along the test process's own PATH, not the
    // one in envp.
    if (direct) {
      execve(program.c_str(), argv.data(), envp.data());
    } else {
      execvpe(argv[0], argv.data(), envp.data());
    }
    // _exit rather than exit, so that the child neither flushes copies of the test's buffers nor
    // runs its exit handlers.
    _exit(127);
  }
  // While the parent held a write end, read would never report end of file and the loop below
  // would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  // Both pipes are watched at once: reading one to its end first could block for ever on a child
  // stuck writing to the full other one.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, so a finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = maskTimestamps(result.err);
  return result;
}

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                            "--clear-groups"};

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string needPrivateMounts() {
  // Once per process: the namespace, once entered, is the process's for good. A failure
  // to make / private after unshare leaves the reason set, so nothing is ever mounted
  // where it could propagate to the machine.
  static const std::string why = []() -> std::string {
    if (geteuid() != 0) return "mounting needs root (running as uid " + std::to_string(geteuid()) + ")";
    // Programs started later inherit this namespace, which is how they see the test's mounts.
    if (unshare(CLONE_NEWNS) != 0) {
      return std::string("cannot enter a mount namespace of its own: unshare(CLONE_NEWNS): ") +
             std::strerror(errno) + " (no CAP_SYS_ADMIN, as in a container)";
    }
    // A new namespace starts with copies of the mounts that may still propagate to the originals;
    // MS_REC makes the whole tree private, not just /.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make the mounts of its namespace private: mount / MS_PRIVATE: ") +
             std::strerror(errno) + " (/ is no mount point, as in a chroot)";
    }
    return "";
  }();
  return why;
}

std::string needRunAsNobody(const std::string& program) {
  static std::map<std::string, std::string> answers;
  auto known = answers.find(program);
  if (known != answers.end()) return known->second;
  std::string why;
  if (programKind(program) == ProgramKind::kWindows) {
    why = "Wine runs a prefix only as the user who owns it, so a Windows program cannot run as nobody";
  } else if (geteuid() != 0) {
    why = "running a program as nobody needs root (running as uid " + std::to_string(geteuid()) + ")";
  } else {
    // setpriv switches to nobody and then checks, as nobody, that the program can be run.
    const RunResult r = runProgram("/bin/sh", "sh", {"-c", "test -x \"$0\"", program}, "/", {},
                                   kAsNobody);
    // 127 is runProgram's own sign that setpriv did not start. Status 1 with nothing on standard
    // error is the plain "no" of test -x, whereas other failures come with a message.
    if (r.status == 127) {
      why = "setpriv is not installed: " + trimmed(r.err);
    } else if (r.status == 1 && r.err.empty()) {
      why = "nobody cannot execute " + program + " (a directory above it is closed to others)";
    } else if (r.status != 0) {
      why = "setpriv cannot run a program as nobody: " + trimmed(r.err);
    }
  }
  answers[program] = why;
  return why;
}

// Returns the prefix for runProgram. For a user other than root it is empty and why is left
// untouched; for root, why is overwritten, and the prefix is of use only if it comes back empty.
std::vector<std::string> withoutRootPrivileges(const std::string& program, std::string& why) {
  if (geteuid() != 0) return {};
  why = needRunAsNobody(program);
  return kAsNobody;
}

std::string needPrlimit() {
  static const std::string why = []() -> std::string {
    // Tries the limit on a program that does nothing, so a failure can only come from prlimit or
    // the system refusing it.
    const RunResult r = runProgram("true", "true", {}, "/", {}, {"prlimit", "--fsize=100000"});
    if (r.status == 127) return "prlimit is not installed: " + trimmed(r.err);
    if (r.status != 0) return "prlimit cannot start a program with a lower limit: " + trimmed(r.err);
    return "";
  }();
  return why;
}

TestMounts::~TestMounts() { undo(); }

void TestMounts::undo() {
  // Last mounted goes first, so a mount inside another is gone before the outer one. MNT_DETACH
  // works even while something is still in use there.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  mounts_.clear();
}

namespace {

// Wine's server opens and creates files for a Windows program, and it runs outside the test
// process's mount namespace: a Windows program would not see the test's mounts.
std::string mountsSeenByTheProgram() {
  if (testingWindows()) {
    return "Wine's server, which opens files for a Windows program, does not see the test's "
           "private mounts";
  }
  return needPrivateMounts();
}

}  // namespace

std::string TestMounts::tmpfs(const std::filesystem::path& at, size_t bytes) {
  if (std::string why = mountsSeenByTheProgram(); !why.empty()) return why;
  std::filesystem::create_directories(at);
  const std::string options = "size=" + std::to_string(bytes);
  if (mount("pixforge-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  mounts_.push_back(at);
  return "";
}

std::string TestMounts::bindReadOnly(const std::filesystem::path& at) {
  if (std::string why = mountsSeenByTheProgram(); !why.empty()) return why;
  std::filesystem::create_directories(at);
  if (mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return std::string("cannot bind-mount: ") + std::strerror(errno);
  }
  // Recorded before the remount, so that undo also removes the bind mount when making it read-only
  // fails. The second step is needed because a plain bind ignores the read-only flag.
  mounts_.push_back(at);
  if (mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return std::string("cannot remount a bind mount read-only: ") + std::strerror(errno);
  }
  return "";
}

void E2eTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pixforge-e2e-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in pattern itself. A derived SetUp must call this
  // one before it uses dir().
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void E2eTest::TearDown() {
  std::error_code ignored;
  // Tests may leave read-only or immutable paths behind; make them removable first.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // With the error_code overload, a directory that cannot be removed stays behind without failing
  // the test.
  std::filesystem::remove_all(dir_, ignored);
}

RunResult E2eTest::run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // chdir does not change PWD, so it is set to match; environmentWith then drops the inherited
  // value.
  std::vector<std::string> withPwd = {"PWD=" + dir_.string()};
  withPwd.insert(withPwd.end(), env.begin(), env.end());
  return runProgram(PIXFORGE_BINARY, "pixforge", args, dir_, withPwd);
}

void E2eTest::copyFixture(const std::string& fixture, const std::string& relative) {
  std::filesystem::path target = dir_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(fixturePath(fixture), target,
                             std::filesystem::copy_options::overwrite_existing);
}
