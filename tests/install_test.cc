// Installing and packaging: `cmake --install` into a prefix, the Debian package unpacked with
// dpkg -x and run from there, a firmware build that uses the installed CMake package, the
// Make rules of the documentation, and the manual pages through mandoc's lint, groff and man.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <iterator>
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

// ---- Builds that convert logos: the CMake package and the Make rules ----

const fs::path kImages = fs::path(PIXFORGE_SOURCE_DIR) / "images";

// Puts a picture of the repository's images/ at `to`, as a new file with its own time.
void putImage(const std::string& image, const fs::path& to) {
  writeFileOrFail(to, readFileOrFail(kImages / image));
}

// Makes `path` newer than `than`, as an edit after a build is, also where the file system's
// clock ticks too coarsely to tell them apart.
void makeNewer(const fs::path& path, const fs::path& than) {
  if (fs::last_write_time(path) <= fs::last_write_time(than)) {
    fs::last_write_time(path, fs::last_write_time(than) + std::chrono::seconds(1));
  }
}

// A file against the panel pixel text it should hold; a difference is reported by its place,
// not by printing hundreds of kilobytes.
void expectHolds(const fs::path& path, const std::string& expected) {
  const std::string actual = readFileOrFail(path);
  if (actual == expected) return;
  const size_t common = std::min(actual.size(), expected.size());
  const size_t at = std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first -
                    actual.begin();
  ADD_FAILURE() << path << " holds " << actual.size() << " bytes where " << expected.size()
                << " were expected; the first difference is at byte " << at;
}

// What pixforge writes for these arguments, run on its own with an empty cache.
std::string conversion(const fs::path& work, std::vector<std::string> args) {
  static int runs = 0;
  const fs::path scratch = work / ("reference-" + std::to_string(++runs));
  fs::create_directories(scratch);
  args.insert(args.end(), {"-cache-dir", "cache", "-output", "logo.bin"});
  RunResult r = runProgram(PIXFORGE_BINARY, "pixforge", args, scratch);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return readFileOrFail(scratch / "logo.bin");
}

// The project of tests/fixtures/cmake_consumer, built with `generator` and the configuration
// arguments `options` against the pixforge installed under `prefix`. The logo splash is the
// short name zorvik at ravelon (240x135) in art/, badge the path art/badge.jpg at 24x16 written
// to out/badge.bin, and firmware.img a copy of splash.bin made by a rule of the project's own.
class ConsumerProject {
 public:
  ConsumerProject(const fs::path& work, const fs::path& prefix, std::string generator,
                  std::vector<std::string> options)
      : work_(work),
        prefix_(prefix),
        generator_(std::move(generator)),
        options_(std::move(options)) {
    fs::create_directories(art_);
    fs::copy(fixturePath("cmake_consumer"), src_, fs::copy_options::recursive);
    putImage("zorvik.png", art_ / "zorvik.png");
    putImage("quenta.jpg", art_ / "badge.jpg");
  }

  // CMAKE_SIZEOF_VOID_P is 4 as in a build for a 32-bit microcontroller: the package describes
  // a program of the build machine and must not be refused for its 64 bits.
  RunResult configure(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-S", src_.string(), "-B", bin_.string(), "-G", generator_};
    args.insert(args.end(), {"-DCMAKE_PREFIX_PATH=" + prefix_.string(), "-DCMAKE_SIZEOF_VOID_P=4"});
    args.insert(args.end(), options_.begin(), options_.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(PIXFORGE_CMAKE, "cmake", args, work_);
  }
  RunResult build() {
    return runProgram(PIXFORGE_CMAKE, "cmake", {"--build", bin_.string()}, work_);
  }

  std::string splashReference(const std::string& size = "ravelon") const {
    return conversion(work_, {"-size", size, "-image", "zorvik", "-images-dir", art_.string()});
  }
  std::string badgeReference() const {
    return conversion(work_, {"-size", "24x16", "-image", (art_ / "badge.jpg").string()});
  }

  const fs::path& source() const { return src_; }
  const fs::path& art() const { return art_; }
  fs::path output(const std::string& name) const { return bin_ / name; }
  fs::path splash() const { return bin_ / "splash.bin"; }
  fs::path badge() const { return bin_ / "out/badge.bin"; }
  fs::path firmware() const { return bin_ / "firmware.img"; }

 private:
  fs::path work_, prefix_;
  std::string generator_;
  std::vector<std::string> options_;
  fs::path src_ = work_ / "src", art_ = src_ / "art", bin_ = work_ / "build";
};

// The words of a text, one space apart: CMake folds its messages into lines.
std::string wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::string words;
  for (std::string word; in >> word;) words += (words.empty() ? "" : " ") + word;
  return words;
}

// A build that converts nothing: no conversion line, no output touched.
void expectNothingRebuilt(ConsumerProject& project, const std::string& generator) {
  const fs::path outputs[] = {project.splash(), project.badge(), project.firmware()};
  std::vector<fs::file_time_type> before;
  for (const auto& output : outputs) before.push_back(fs::last_write_time(output));
  RunResult again = project.build();
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("Converting logo"), std::string::npos) << again.out;
  if (generator == "Ninja") {
    EXPECT_NE(again.out.find("ninja: no work to do."), std::string::npos) << again.out;
  }
  for (size_t i = 0; i < std::size(outputs); ++i) {
    EXPECT_EQ(fs::last_write_time(outputs[i]), before[i]) << outputs[i];
  }
}

// The whole life of a logo in a firmware build, with each generator the machine has. pixforge
// alone would answer the edited picture from its cache; the build must convert it again. The
// Makefiles build is a cross build as far as finding and running programs goes.
void expectConsumerBuilds(const fs::path& prefix, const fs::path& work) {
  struct Build {
    std::string generator, tool;
    std::vector<std::string> options;
  };
  const Build builds[] = {
      {"Ninja", "ninja", {}},
      {"Unix Makefiles",
       "make",
       {"-DCMAKE_TOOLCHAIN_FILE=" + fixturePath("cmake_consumer/firmware-toolchain.cmake")}},
  };
  std::string skipped;
  for (const auto& [generator, tool, options] : builds) {
    SCOPED_TRACE(generator);
    if (!onPath(tool)) {
      skipped += tool + " is not installed; ";
      continue;
    }
    ConsumerProject project(work / tool, prefix, generator, options);
    RunResult configured = project.configure();
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    // The package of this prefix, not one installed elsewhere on the machine.
    EXPECT_NE(configured.out.find("pixforge: " + (prefix / "bin/pixforge").string() + "\n"),
              std::string::npos)
        << configured.out;

    RunResult built = project.build();
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const std::string plain = project.splashReference();
    expectHolds(project.splash(), plain);
    expectHolds(project.badge(), project.badgeReference());
    expectHolds(project.firmware(), plain);
    expectNothingRebuilt(project, generator);

    putImage("marendal.png", project.art() / "zorvik.png");
    makeNewer(project.art() / "zorvik.png", project.splash());
    const auto badgeTime = fs::last_write_time(project.badge());
    built = project.build();
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const std::string edited = project.splashReference();
    ASSERT_TRUE(edited != plain) << "the pictures convert alike";
    expectHolds(project.splash(), edited);
    expectHolds(project.firmware(), edited);
    EXPECT_EQ(fs::last_write_time(project.badge()), badgeTime);

    // A predefined variant added for the size is taken; once removed, the plain image again.
    putImage("zorvik_240x135.png", project.art() / "zorvik_240x135.png");
    makeNewer(project.art() / "zorvik_240x135.png", project.splash());
    built = project.build();
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_NE(
        built.out.find("Using predefined: " + (project.art() / "zorvik_240x135.png").string()),
        std::string::npos)
        << built.out;
    const std::string variant = project.splashReference();
    ASSERT_TRUE(variant != edited) << "the pictures convert alike";
    expectHolds(project.splash(), variant);
    fs::remove(project.art() / "zorvik_240x135.png");
    built = project.build();
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    expectHolds(project.splash(), edited);
    expectNothingRebuilt(project, generator);

    // An image given by path, edited: a PNG under a .jpg name, decoded by its content.
    putImage("zorvik.png", project.art() / "badge.jpg");
    makeNewer(project.art() / "badge.jpg", project.badge());
    built = project.build();
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    expectHolds(project.badge(), project.badgeReference());

    // Another way of writing a size: pixforge resolves it, and the variants' names follow.
    ASSERT_EQ(project.configure({"-DSPLASH_SIZE=0160X+128"}).status, 0);
    built = project.build();
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    expectHolds(project.splash(), project.splashReference("0160X+128"));

    // A size pixforge refuses stops the configuration with pixforge's message; a picture it
    // cannot find fails the build.
    RunResult refused = project.configure({"-DSPLASH_SIZE=tesaly"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("pixforge_add_logo(splash): invalid size \"tesaly\": must be WxH"),
              std::string::npos)
        << refused.err;
    ASSERT_EQ(project.configure({"-DSPLASH_SIZE=ravelon", "-DWITH_MISSING_LOGO=ON"}).status, 0);
    RunResult missing = project.build();
    EXPECT_NE(missing.status, 0);
    EXPECT_NE((missing.out + missing.err).find("image not found for short name \"nothere\""),
              std::string::npos)
        << missing.out << missing.err;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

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

  // The sample pictures, every one of images/ as it is, and nothing else beside them.
  const fs::path examples = share / "doc/pixforge/examples";
  ptrdiff_t samples = 0;
  for (const auto& entry : fs::directory_iterator(kImages)) {
    ++samples;
    EXPECT_EQ(readFileOrFail(examples / entry.path().filename()), readFileOrFail(entry.path()))
        << entry.path().filename();
  }
  if (fs::is_directory(examples)) {
    EXPECT_EQ(std::distance(fs::directory_iterator(examples), fs::directory_iterator()), samples);
  }
}

// The installed sample pictures serve as an images directory, the predefined variant
// included, as the manual page says.
void expectExamplesConvert(const fs::path& bin, const fs::path& share, const fs::path& work) {
  const std::string examples = (share / "doc/pixforge/examples").string();
  RunResult r = runProgram((bin / "pixforge").string(), "pixforge",
                           {"-size", "ravelon", "-image", "zorvik", "-images-dir", examples,
                            "-output", "ravelon.bin", "-cache-dir", "examples-cache"},
                           work);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Using predefined: " + examples + "/zorvik_240x135.png\n", 0), 0u)
      << r.out;
  EXPECT_EQ(readFileOrFail(work / "ravelon.bin"),
            conversion(work, {"-size", "ravelon", "-image", "zorvik", "-images-dir",
                              kImages.string()}));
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
  expectExamplesConvert(prefix / "bin", prefix / "share", dir());
}

TEST_F(InstallTest, CmakePackageConvertsLogosInAFirmwareBuild) {
  const fs::path prefix = dir() / "prefix";
  RunResult r = runProgram(PIXFORGE_CMAKE, "cmake",
                           {"--install", PIXFORGE_BUILD_DIR, "--prefix", prefix.string()}, dir());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectConsumerBuilds(prefix, dir());
}

// One more call of pixforge_add_logo() in the consumer project, and what it must come to.
struct LogoCase {
  enum class Outcome { kStopsConfiguration, kFailsBuild, kBuilds };
  std::string logos;  // the CMake text added to the project
  Outcome outcome;
  std::string message;  // of a stop or a failure, "<src>" standing for the source directory
};

void expectLogoCase(const fs::path& work, const fs::path& prefix, const std::string& generator,
                    const LogoCase& c) {
  using Outcome = LogoCase::Outcome;
  ConsumerProject project(work, prefix, generator, {});
  // The files the values name are there: what stops the configuration is the value.
  fs::create_directories(project.source() / "art;x");
  fs::create_directories(project.source() / "pics");
  putImage("zorvik.png", project.source() / "art;x/zorvik.png");
  putImage("zorvik.png", project.source() / "pics/a;b.png");
  writeFileOrFail(work / "logos.cmake", c.logos + "\n");
  std::string expected = c.message;
  if (size_t src = expected.find("<src>"); src != std::string::npos) {
    expected.replace(src, 5, project.source().string());
  }

  RunResult configured = project.configure({"-DEXTRA_LOGOS=" + (work / "logos.cmake").string()});
  if (c.outcome == Outcome::kStopsConfiguration) {
    EXPECT_NE(configured.status, 0);
    EXPECT_NE(wordsOf(configured.err).find(expected), std::string::npos) << configured.err;
    return;
  }
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  RunResult built = project.build();
  if (c.outcome == Outcome::kFailsBuild) {
    EXPECT_NE(built.status, 0);
    EXPECT_NE((built.out + built.err).find(expected), std::string::npos) << built.out << built.err;
    return;
  }
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  expectHolds(project.output("extra.bin"),
              conversion(work, {"-size", "24x16", "-image", (project.art() / "zorvik.png").string()}));
}

// Arguments that pixforge_add_logo() cannot hand on as written stop the configuration with
// the argument named: a ";" would split a value into two words of the command line (a stray
// word ends pixforge's options, and the build wrote another picture with status 0), and a
// picture that is missing would stop the build with the build tool's "no rule". A picture
// that a rule of the build draws is not missing. Of the sizes, those pixforge does not read
// stop the configuration; one it reads but will not convert to fails the build.
TEST_F(InstallTest, CmakePackageRefusesWhatItCannotHandOnWhenConfiguring) {
  std::vector<std::string> generators;
  if (onPath("ninja")) generators.push_back("Ninja");
  if (onPath("make")) generators.push_back("Unix Makefiles");
  if (generators.empty()) GTEST_SKIP() << "neither ninja nor make is installed";
  const fs::path prefix = dir() / "prefix";
  RunResult r = runProgram(PIXFORGE_CMAKE, "cmake",
                           {"--install", PIXFORGE_BUILD_DIR, "--prefix", prefix.string()}, dir());
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  using Outcome = LogoCase::Outcome;
  const std::string call = "pixforge_add_logo(extra SIZE 24x16 ";
  const std::string at = "pixforge_add_logo(extra): ";
  const LogoCase cases[] = {
      {call + R"(IMAGE zorvik IMAGES_DIR "art;x"))", Outcome::kStopsConfiguration,
       at + R"(IMAGES_DIR "art;x" holds a ';', which CMake would take as a list separator)"},
      {call + R"(IMAGE "pics/a;b.png"))", Outcome::kStopsConfiguration,
       at + R"(IMAGE "pics/a;b.png" holds a ';')"},
      {call + R"(IMAGE zorvik IMAGES_DIR art OUTPUT "out;put.bin"))",
       Outcome::kStopsConfiguration, at + R"(OUTPUT "out;put.bin" holds a ';')"},
      {R"(pixforge_add_logo(extra SIZE "24x16;2" IMAGE zorvik IMAGES_DIR art))",
       Outcome::kStopsConfiguration, at + R"(SIZE "24x16;2" holds a ';')"},
      {call + "IMAGE pics/bootx.png)", Outcome::kStopsConfiguration,
       at + R"(IMAGE "pics/bootx.png": no file <src>/pics/bootx.png, and no rule of this )"
            "build makes it (GENERATED)"},
      // Drawn by a rule declared before the call: no file yet, and no refusal.
      {"add_custom_command(OUTPUT drawn.png\n"
       "  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/art/zorvik.png drawn.png\n"
       "  DEPENDS art/zorvik.png VERBATIM)\n" +
           call + "IMAGE ${CMAKE_CURRENT_BINARY_DIR}/drawn.png)",
       Outcome::kBuilds, ""},
      {"pixforge_add_logo(extra SIZE 99999999999999999999x1 IMAGE zorvik IMAGES_DIR art)",
       Outcome::kStopsConfiguration,
       at + R"(invalid size "99999999999999999999x1": width and height must be positive )"
            "integers"},
      {"pixforge_add_logo(extra SIZE 2147483648x1 IMAGE zorvik IMAGES_DIR art)",
       Outcome::kFailsBuild,
       "target size 2147483648x1 is too large: width and height must be at most 2147483647"},
  };
  int number = 0;
  for (const auto& generator : generators) {
    for (const auto& c : cases) {
      SCOPED_TRACE(generator + ": " + c.logos);
      expectLogoCase(dir() / ("case-" + std::to_string(++number)), prefix, generator, c);
    }
  }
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
  for (const char* dir : {"man", "packaging", "cmake"}) {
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

  RunResult fields =
      tool("dpkg-deb", {"-f", deb->string(), "Package", "Depends", "Recommends"}, dir());
  ASSERT_EQ(fields.status, 0) << fields.err;
  EXPECT_NE(fields.out.find("Package: pixforge\n"), std::string::npos) << fields.out;
  // Root's bash on Debian completes nothing without it.
  EXPECT_NE(fields.out.find("\nRecommends: bash-completion\n"), std::string::npos) << fields.out;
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
  expectExamplesConvert(root / "usr/bin", root / "usr/share", dir());
  // The CMake package works where it was unpacked: every path in it is relative to itself.
  expectConsumerBuilds(root / "usr", dir() / "consumer");

  // Whether apt-get can satisfy the Depends line on this machine, without installing.
  if (!onPath("apt-get")) GTEST_SKIP() << "apt-get is not available to check the dependencies";
  fs::copy_file(*deb, dir() / deb->filename());
  RunResult apt = tool("apt-get", {"install", "-s", "./" + deb->filename().string()}, dir());
  EXPECT_EQ(apt.status, 0) << apt.out << apt.err;
  EXPECT_NE(apt.out.find("Inst pixforge "), std::string::npos) << apt.out;
}

// Without file or dpkg-shlibdeps, CPack would make a package with no Depends line, which apt
// installs and which then fails at start: cpack stops instead, naming the missing tool, and
// makes no package. A PATH holding only the other tool (a stub: the check only looks for it).
TEST_F(InstallTest, CpackRefusesToPackageWithoutTheToolsOfTheDependsLine) {
  struct Case {
    std::string present, missing, package;
  };
  const Case cases[] = {
      {"file", "dpkg-shlibdeps", "dpkg-dev"},
      {"dpkg-shlibdeps", "file", "file"},
  };
  for (const auto& [present, missing, package] : cases) {
    SCOPED_TRACE(missing + " missing");
    const fs::path bin = dir() / ("only-" + present), out = dir() / ("out-" + present);
    fs::create_directories(bin);
    writeFileOrFail(bin / present, "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / present, fs::perms::owner_all);
    // argv[0] in full: cpack finds its modules from it, and PATH cannot help here.
    RunResult r = runProgram(PIXFORGE_CPACK, PIXFORGE_CPACK,
                             {"-G", "DEB", "--config", PIXFORGE_BUILD_DIR "/CPackConfig.cmake",
                              "-B", out.string()},
                             dir(), {"PATH=" + bin.string()});
    EXPECT_NE(r.status, 0);
    // CMake wraps its messages' lines; the words are compared, not the breaks.
    std::istringstream words(r.out + r.err);
    std::string text;
    for (std::string word; words >> word;) text += word + " ";
    EXPECT_NE(text.find("pixforge: cannot make the Debian package: " + missing +
                        " is not installed (package " + package +
                        "; scripts/setup build installs it)"),
              std::string::npos)
        << r.out << r.err;
    if (fs::exists(out)) {
      for (const auto& entry : fs::recursive_directory_iterator(out)) {
        EXPECT_NE(entry.path().extension(), ".deb") << entry.path();
      }
    }
  }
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

class MakeRulesTest : public E2eTest {
 protected:
  // The Make rules that the documentation gives, as a project of their own in dir(), with
  // images/zorvik.png. Fails the test when the documentation shows other rules.
  void writeProject() {
    const std::string rules = readFileOrFail(fixturePath("make_consumer/Makefile"));
    EXPECT_NE(readFileOrFail(fs::path(PIXFORGE_SOURCE_DIR) / "docs/cmake.md").find(rules),
              std::string::npos)
        << "docs/cmake.md does not show tests/fixtures/make_consumer/Makefile as it is";
    writeFileOrFail(dir() / "Makefile", rules);
    fs::create_directories(images());
    putImage("zorvik.png", images() / "zorvik.png");
  }

  fs::path images() const { return dir() / "images"; }
  fs::path logo() const { return dir() / "build/logo.bin"; }

  // make in dir() with the built pixforge. PIXFORGE is a command for the shell, so each
  // word is given in double quotes: the checkout's path may hold spaces or glob characters.
  RunResult make() {
    std::vector<std::string> words = emulatorPrefix(PIXFORGE_BINARY, "pixforge");
    words.push_back(PIXFORGE_BINARY);
    std::string pixforge;
    for (const auto& word : words) {
      EXPECT_EQ(word.find_first_of("\"$`\\"), std::string::npos) << word << ": quoted below";
      pixforge += (pixforge.empty() ? "\"" : " \"") + word + "\"";
    }
    return tool("make", {"PIXFORGE=" + pixforge}, dir());
  }

  // What the rules should put in the logo: the conversion of the short name on its own.
  std::string reference() {
    return conversion(dir(),
                      {"-size", "320x240", "-image", "zorvik", "-images-dir", images().string()});
  }
};

// The Make rules that the documentation gives for builds without CMake, run as they stand.
TEST_F(MakeRulesTest, ConvertAgainWhenAPictureOrCandidateChanges) {
  if (!onPath("make")) GTEST_SKIP() << "make is not installed";
  writeProject();
  const fs::path images = this->images(), logo = this->logo();
  const auto make = [&] {
    RunResult r = this->make();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  };

  make();
  const std::string plain = reference();
  expectHolds(logo, plain);
  const auto built = fs::last_write_time(logo);
  EXPECT_EQ(make().out.find("Generated:"), std::string::npos);
  EXPECT_EQ(fs::last_write_time(logo), built);

  putImage("marendal.png", images / "zorvik.png");
  makeNewer(images / "zorvik.png", logo);
  make();
  const std::string edited = reference();
  ASSERT_TRUE(edited != plain) << "the pictures convert alike";
  expectHolds(logo, edited);

  putImage("quenta.jpg", images / "zorvik_320x240.jpg");
  makeNewer(images / "zorvik_320x240.jpg", logo);
  EXPECT_NE(make().out.find("Using predefined: " + shownRelative("images/zorvik_320x240.jpg")),
            std::string::npos);
  const std::string variant = reference();
  ASSERT_TRUE(variant != edited) << "the pictures convert alike";
  expectHolds(logo, variant);

  fs::remove(images / "zorvik_320x240.jpg");
  make();
  expectHolds(logo, edited);
}

// A build directory whose file system fills up during the conversion: make fails, no short
// logo is left to be taken for the new one, and once there is room the next make converts
// again and gives the whole logo.
TEST_F(MakeRulesTest, ConvertAgainAfterTheFileSystemWasFull) {
  if (!onPath("make")) GTEST_SKIP() << "make is not installed";
  TestMounts mounts;
  if (std::string why = mounts.tmpfs(dir() / "build", 1 << 20); !why.empty()) GTEST_SKIP() << why;
  writeProject();
  // About 200 KiB stay free: neither the cache entry nor the logo (460800 bytes) fits.
  writeFileOrFail(dir() / "build/filler", std::string(800 << 10, 'f'));

  const RunResult full = make();
  EXPECT_NE(full.status, 0) << full.out << full.err;
  EXPECT_NE(full.err.find("cannot write output build/logo.bin: write build/logo.bin: no space "
                          "left on device"),
            std::string::npos)
      << full.err;
  EXPECT_FALSE(fs::exists(logo())) << "a short logo stays";

  fs::remove(dir() / "build/filler");
  const RunResult again = make();
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("Generated: build/logo.bin"), std::string::npos) << again.out;
  expectHolds(logo(), reference());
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
