// Installing and packaging: `cmake --install` into a prefix, the Debian package unpacked with
// dpkg -x and run from there, and the manual pages through mandoc's lint, groff and man.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

const std::string kPages[] = {"pixforge.1", "pixforge-preview.1"};

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs a system tool found on PATH, with extra environment entries.
RunResult tool(const std::string& program, const std::vector<std::string>& args,
               const fs::path& cwd, const std::vector<std::string>& env = {}) {
  std::vector<std::string> prefix = {"env"};
  prefix.insert(prefix.end(), env.begin(), env.end());
  return runProgram(program, program, args, cwd, {}, prefix);
}

// Both programs answer -h with their own usage listing, and the preview converts a small
// panel text: enough to show the binaries start and find their libraries where they are.
void expectProgramsWork(const fs::path& bin, const fs::path& work) {
  RunResult help = runProgram((bin / "pixforge").string(), "pixforge", {"-h"}, work);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err.rfind("Usage of pixforge:\n  -cache-dir string\n", 0), 0u) << help.err;

  writeFileOrFail(work / "in.bin", "ff00000000ff");
  RunResult preview = runProgram((bin / "pixforge-preview").string(), "pixforge-preview",
                                 {"-size", "2x1", "-input", "in.bin", "-output", "in.png"}, work);
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(preview.out, "Generated: in.png (2x1, zoom 1)\n");
  EXPECT_EQ(readFileOrFail(work / "in.png").substr(1, 3), "PNG");
}

class InstallTest : public E2eTest {};
class ManualTest : public E2eTest {};

std::string sourceFile(const std::string& relative) {
  return readFileOrFail(fs::path(PIXFORGE_SOURCE_DIR) / relative);
}

// Under share/ of a prefix: the manual pages compressed (as gzip -n, without the name and
// time stamp that would make every build differ), the bash completion under both programs'
// names, and the copyright file in Debian's format carrying LICENSE's text.
void expectSharedFilesInstalled(const fs::path& share, const fs::path& work) {
  for (const auto& page : kPages) {
    const fs::path installed = share / "man/man1" / (page + ".gz");
    RunResult gunzip = tool("gzip", {"-dc", installed.string()}, work);
    EXPECT_EQ(gunzip.status, 0) << installed << ": " << gunzip.err;
    EXPECT_EQ(gunzip.out, sourceFile("man/" + page)) << installed;
    const std::string gz = readFileOrFail(installed);
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << installed << " has a time stamp";
    EXPECT_EQ(gz[3] & 0x08, 0) << installed << " has a file name";
  }
  for (const char* program : {"pixforge", "pixforge-preview"}) {
    EXPECT_EQ(readFileOrFail(share / "bash-completion/completions" / program),
              sourceFile("completions/pixforge.bash"))
        << program;
  }

  const std::string copyright = readFileOrFail(share / "doc/pixforge/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                            "copyright-format/1.0/\n", 0), 0u) << copyright;
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the pixforge developers\n"
                           "License: MIT\n"), std::string::npos) << copyright;
  // The licence as the field's continuation lines: each line indented, a blank one as " .".
  std::istringstream license(sourceFile("LICENSE"));
  std::string expected;
  for (std::string line; std::getline(license, line);) {
    expected += line.empty() ? " .\n" : " " + line + "\n";
  }
  EXPECT_NE(copyright.find("License: MIT\n" + expected), std::string::npos) << copyright;

  RunResult changelog = tool("gzip", {"-dc", (share / "doc/pixforge/changelog.Debian.gz").string()},
                             work);
  EXPECT_EQ(changelog.status, 0) << changelog.err;
  EXPECT_EQ(changelog.out, sourceFile("packaging/changelog.Debian"));
}

TEST_F(InstallTest, CmakeInstallPutsProgramsAndPagesUnderThePrefix) {
  const fs::path prefix = dir() / "prefix";
  RunResult r = runProgram(PIXFORGE_CMAKE, "cmake",
                           {"--install", PIXFORGE_BUILD_DIR, "--prefix", prefix.string()}, dir());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* program : {"pixforge", "pixforge-preview"}) {
    EXPECT_EQ(::access((prefix / "bin" / program).c_str(), X_OK), 0) << program;
  }
  expectSharedFilesInstalled(prefix / "share", dir());
  expectProgramsWork(prefix / "bin", dir());
}

// What the hardening flags leave in an ELF file that readelf can see: a position-independent
// executable (type DYN with the PIE flag), relocations made read-only (GNU_RELRO) and bound at
// start (BIND_NOW), and the stack protector's failure handler. The control-flow marker is not
// checked: Debian's own C start files do not carry it, so no program linked with them has it.
TEST_F(InstallTest, ProgramsAreHardened) {
  if (!onPath("readelf")) GTEST_SKIP() << "readelf (binutils) is not installed";
  for (const std::string program : {PIXFORGE_BINARY, PIXFORGE_PREVIEW_BINARY}) {
    const RunResult header = tool("readelf", {"-hW", program}, dir());
    ASSERT_EQ(header.status, 0) << header.err;
    EXPECT_NE(header.out.find("DYN (Position-Independent Executable file)"), std::string::npos)
        << program << ":\n" << header.out;
    const RunResult segments = tool("readelf", {"-lW", program}, dir());
    EXPECT_NE(segments.out.find("GNU_RELRO"), std::string::npos) << program;
    const RunResult dynamic = tool("readelf", {"-dW", program}, dir());
    EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << program << ":\n" << dynamic.out;
    EXPECT_NE(dynamic.out.find(" PIE"), std::string::npos) << program << ":\n" << dynamic.out;
    const RunResult symbols = tool("readelf", {"--dyn-syms", "-W", program}, dir());
    EXPECT_NE(symbols.out.find("__stack_chk_fail"), std::string::npos) << program;
  }
}

// The package exists only after cpack ran (scripts/test runs it after the Release tests, then
// these tests again); one older than anything it packages would test yesterday's files.
std::optional<fs::path> freshPackage(std::string& whyNot) {
  std::optional<fs::path> found;
  for (const auto& entry : fs::directory_iterator(PIXFORGE_BUILD_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("pixforge_", 0) == 0 && entry.path().extension() == ".deb" &&
        (!found || fs::last_write_time(entry.path()) > fs::last_write_time(*found))) {
      found = entry.path();
    }
  }
  if (!found) {
    whyNot = "no pixforge_*.deb in " PIXFORGE_BUILD_DIR "; build it with (cd build && cpack)";
    return std::nullopt;
  }
  const fs::path source = PIXFORGE_SOURCE_DIR;
  std::vector<fs::path> packaged = {PIXFORGE_BINARY, PIXFORGE_PREVIEW_BINARY,
                                    source / "completions/pixforge.bash", source / "LICENSE"};
  for (const char* dir : {"man", "packaging"}) {
    for (const auto& entry : fs::directory_iterator(source / dir)) packaged.push_back(entry.path());
  }
  for (const auto& file : packaged) {
    if (fs::last_write_time(*found) < fs::last_write_time(file)) {
      whyNot = found->string() + " is older than " + file.string() + "; run cpack again";
      return std::nullopt;
    }
  }
  return found;
}

TEST_F(InstallTest, DebianPackageUnpacksAndRunsWithoutTheBuildTree) {
  std::string whyNot;
  const std::optional<fs::path> deb = freshPackage(whyNot);
  if (!deb) GTEST_SKIP() << whyNot;
  if (!onPath("dpkg") || !onPath("dpkg-deb")) GTEST_SKIP() << "dpkg and dpkg-deb are needed";

  RunResult fields = tool("dpkg-deb", {"-f", deb->string(), "Package", "Depends"}, dir());
  ASSERT_EQ(fields.status, 0) << fields.err;
  EXPECT_NE(fields.out.find("Package: pixforge\n"), std::string::npos) << fields.out;
  // dpkg-shlibdeps names the packages of the shared libraries the binaries really link
  // (libstdc++6 for the preview; pixforge carries the C++ runtime). Their names change
  // between releases (libutf8proc2, libutf8proc3): the stems are enough.
  for (const char* library : {"libc6 ", "libstdc++6 ", "libspng0 ", "libjpeg", "libutf8proc",
                              "libisal"}) {
    EXPECT_NE(fields.out.find(library), std::string::npos) << library << " in " << fields.out;
  }

  const fs::path root = dir() / "root";
  RunResult unpack = tool("dpkg", {"-x", deb->string(), root.string()}, dir());
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  expectSharedFilesInstalled(root / "usr/share", dir());
  expectProgramsWork(root / "usr/bin", dir());

  // Whether apt-get can satisfy the Depends line on this machine, without installing.
  if (!onPath("apt-get")) GTEST_SKIP() << "apt-get is not available to check the dependencies";
  fs::copy_file(*deb, dir() / deb->filename());
  RunResult apt = tool("apt-get", {"install", "-s", "./" + deb->filename().string()}, dir());
  EXPECT_EQ(apt.status, 0) << apt.out << apt.err;
  EXPECT_NE(apt.out.find("Inst pixforge "), std::string::npos) << apt.out;
}

// Debian's package checker, with its default profile: no error and no warning (the one
// override the package carries is for a tag about uploads to Debian's archive).
TEST_F(InstallTest, DebianPackagePassesLintian) {
  std::string whyNot;
  const std::optional<fs::path> deb = freshPackage(whyNot);
  if (!deb) GTEST_SKIP() << whyNot;
  if (!onPath("lintian")) GTEST_SKIP() << "lintian is not installed";
  RunResult lintian = tool("lintian", {deb->string()}, dir());
  std::istringstream lines(lintian.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
}

std::string pagePath(const std::string& page) {
  return std::string(PIXFORGE_SOURCE_DIR) + "/man/" + page;
}

TEST_F(ManualTest, PagesLintClean) {
  if (!onPath("groff") || !onPath("mandoc")) GTEST_SKIP() << "groff and mandoc are needed";
  for (const auto& page : kPages) {
    RunResult groff = tool("groff", {"-ww", "-z", "-t", "-man", pagePath(page)}, dir());
    EXPECT_EQ(groff.status, 0) << page;
    EXPECT_EQ(groff.out + groff.err, "") << page;
    // Warnings and worse; mandoc's style hints stay out.
    RunResult lint = tool("mandoc", {"-T", "lint", "-W", "warning", pagePath(page)}, dir());
    EXPECT_EQ(lint.status, 0) << page;
    EXPECT_EQ(lint.out + lint.err, "") << page;
  }
}

// man -l renders each page, and the page names every option of its program's usage listing
// together with its default: an option added without a word in the manual fails here.
TEST_F(ManualTest, ManRendersEachPageWithEveryOptionOfItsProgram) {
  if (!onPath("man")) GTEST_SKIP() << "man is not installed";
  const std::pair<std::string, std::string> programs[] = {
      {"pixforge.1", PIXFORGE_BINARY}, {"pixforge-preview.1", PIXFORGE_PREVIEW_BINARY}};
  for (const auto& [page, binary] : programs) {
    RunResult man = tool("man", {"-l", pagePath(page)}, dir(),
                         {"MANPAGER=cat", "PAGER=cat", "MANWIDTH=200", "LC_ALL=C.UTF-8"});
    ASSERT_EQ(man.status, 0) << page << ": " << man.err;
    EXPECT_EQ(man.err, "") << page;
    for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"}) {
      EXPECT_NE(man.out.find(std::string("\n") + section + "\n"), std::string::npos)
          << page << " lacks " << section;
    }

    // "  -name string\n    \thelp (default "x")" entries of the usage listing.
    const RunResult usage = runProgram(binary, "p", {"-h"}, dir());
    std::istringstream lines(usage.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  -", 0) == 0) {
        const std::string option = line.substr(2, line.find(' ', 2) - 2);
        EXPECT_NE(man.out.find(option + " "), std::string::npos) << page << " lacks " << option;
      }
      if (size_t at = line.find(" (default "); at != std::string::npos) {
        std::string fallback = line.substr(at + 10, line.size() - at - 11);
        if (fallback.front() == '"') fallback = fallback.substr(1, fallback.size() - 2);
        EXPECT_NE(man.out.find("Default: " + fallback + "."), std::string::npos)
            << page << " lacks the default " << fallback;
      }
    }
  }
}

}  // namespace
