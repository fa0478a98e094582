// Which release and which commit a program is, found without reading the build: what
// pixforge-preview --version prints, and the ELF package note that both Linux programs carry
// (readelf -n, as crash reporters read it).
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace {

class VersionTest : public E2eTest {
 protected:
  RunResult preview(const std::vector<std::string>& args) {
    return runProgram(PIXFORGE_PREVIEW_BINARY, "pixforge-preview", args, dir());
  }
};

// "pixforge-preview VERSION (commit HASH)": the version begins with the project's (a Debian
// package's adds its revision), the commit is a full hash, or "unknown" for a tree that is
// neither a git checkout nor a git archive.
const std::regex kVersionLine(
    R"(pixforge-preview ([0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.+~]+)?) \(commit ([0-9a-f]{40}|unknown)\)\n)");

TEST_F(VersionTest, PreviewPrintsTheVersionAndTheCommitAndStops) {
  // The spellings of the switch, and the switch among other options: it ends the run before
  // anything is checked or written, as -h does.
  const std::vector<std::vector<std::string>> spellings = {
      {"--version"},
      {"-version"},
      {"-version=true"},
      {"--version=true"},
      {"-zoom", "0", "-version"},
      {"-version", "-size", "tessaly", "-input", "missing.bin", "-output", "out.png"},
  };
  std::string first;
  for (const auto& args : spellings) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = preview(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, kVersionLine)) << r.out;
    EXPECT_EQ(m[1].str().rfind(PIXFORGE_PROJECT_VERSION, 0), 0u) << m[1];
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
    EXPECT_FALSE(std::filesystem::exists(dir() / "out.png"));
  }
}

// The package note of `program` as readelf shows it, or "" when it has none. There must be
// one at most: a reader takes the first, and a C library's start files may bring their own.
std::string packageNote(const std::string& program, const std::filesystem::path& cwd) {
  const RunResult r = runProgram("readelf", "readelf", {"-n", "--wide", program}, cwd, {},
                                 {"env"});
  EXPECT_EQ(r.status, 0) << r.err;
  static const std::regex kNote(R"(Packaging Metadata: (\{[^\n]*\}))");
  std::vector<std::string> notes;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), kNote);
       it != std::sregex_iterator(); ++it) {
    notes.push_back((*it)[1].str());
  }
  EXPECT_LE(notes.size(), 1u) << program << " has more than one package note:\n" << r.out;
  return notes.empty() ? "" : notes.front();
}

TEST_F(VersionTest, BothProgramsCarryAPackageNoteOfTheSameRelease) {
  if (const std::string why = notOnWindows("a Windows program carries a version resource, "
                                           "which scripts/windows-check reads");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (const std::string why = notUnderNode("a WebAssembly module is no ELF file: the Node "
                                           "program's version is its --version and package.json");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (std::system("readelf --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "readelf (binutils) is not installed";
  }
  const RunResult r = preview({"--version"});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, kVersionLine)) << r.out;
  const std::string version = m[1], commit = m[3];

  const std::string note = packageNote(PIXFORGE_PREVIEW_BINARY, dir());
  ASSERT_NE(note, "") << "no .note.package in " << PIXFORGE_PREVIEW_BINARY;
  EXPECT_NE(note.find("\"name\":\"pixforge\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"version\":\"" + version + "\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"commit\":\"" + commit + "\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"architecture\":\""), std::string::npos) << note;
  // A Debian package's note says so and names the release its libraries are of.
  if (version.find('-') != std::string::npos) {
    EXPECT_NE(note.find("\"type\":\"deb\""), std::string::npos) << note;
    EXPECT_NE(note.find("\"os\":\"debian\""), std::string::npos) << note;
  }
  // pixforge has no option of the kind; its note is the same as the preview's.
  EXPECT_EQ(packageNote(PIXFORGE_BINARY, dir()), note);
}

}  // namespace
