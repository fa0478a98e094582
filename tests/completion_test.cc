// The bash completion of both programs, in a real bash: the script is sourced, the function
// that `complete -p` names for the command is called with the words of a command line as
// bash would split them ("-size=te" being "-size", "=", "te"), and COMPREPLY is compared.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "size.h"

namespace fs = std::filesystem;

namespace {

// The completion of the last word; the replies, sorted.
std::vector<std::string> complete(const fs::path& cwd, const std::vector<std::string>& words) {
  std::vector<std::string> args = {
      "--norc", "--noprofile", "-c",
      R"(source "$1" || exit 3
         shift
         spec=$(complete -p "$1") || exit 4
         function=${spec#*-F }
         function=${function%% *}
         COMP_WORDS=("$@")
         COMP_CWORD=$(($# - 1))
         COMPREPLY=()
         "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
         printf '%s\n' "${COMPREPLY[@]}")",
      "bash", std::string(PIXFORGE_SOURCE_DIR) + "/completions/pixforge.bash"};
  args.insert(args.end(), words.begin(), words.end());
  const RunResult r = runProgram("bash", "bash", args, cwd, {}, {"env"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> replies;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) replies.push_back(line);
  }
  std::sort(replies.begin(), replies.end());
  return replies;
}

class CompletionTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
    // Two images, a text file and two directories, one of them nested.
    for (const char* file : {"zorvik.png", "zeta.jpg", "notes.txt"}) writeFileOrFail(dir() / file, "");
    fs::create_directories(dir() / "images/variants");
    fs::create_directories(dir() / "zcache");
  }
};

struct Case {
  std::vector<std::string> words;  // the command line, the word being completed last
  std::vector<std::string> replies;
};

void expectCases(const fs::path& cwd, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += "[" + w + "]";
    EXPECT_EQ(complete(cwd, c.words), c.replies) << line;
  }
}

// What -size offers: every board's name and every board's size, sorted.
std::vector<std::string> allSizes() {
  std::set<std::string> values;
  for (const Board& board : boards()) {
    values.emplace(board.name);
    values.insert(board.size.String());
  }
  return {values.begin(), values.end()};
}
const std::vector<std::string> kAllSizes = allSizes();

TEST_F(CompletionTest, Pixforge) {
  expectCases(dir(), {
      // Options, with one dash or two, and only what starts as typed.
      {{"pixforge", "-"},
       {"-cache-dir", "-h", "-image", "-images-dir", "-output", "-size"}},
      {{"pixforge", "-im"}, {"-image", "-images-dir"}},
      {{"pixforge", "--ca"}, {"--cache-dir"}},
      {{"pixforge", "-size", "tessaly", "-o"}, {"-output"}},
      // -size: the target names and their sizes, as the next word or after "=".
      {{"pixforge", "-size", ""}, kAllSizes},
      {{"pixforge", "-size", "te"}, {"tessaly"}},
      {{"pixforge", "--size", "=", "co"}, {"corvel"}},
      {{"pixforge", "-size", "="}, kAllSizes},
      {{"pixforge", "-size", "32"}, {"320x240"}},
      {{"pixforge", "-size", "x"}, {}},
      // -image and -output: files (and directories on the way to one).
      {{"pixforge", "-image", "z"}, {"zcache", "zeta.jpg", "zorvik.png"}},
      {{"pixforge", "-image", "=", "no"}, {"notes.txt"}},
      {{"pixforge", "-output", "zo"}, {"zorvik.png"}},
      // -images-dir and -cache-dir: directories only.
      {{"pixforge", "-images-dir", ""}, {"images", "zcache"}},
      {{"pixforge", "-images-dir", "images/"}, {"images/variants"}},
      {{"pixforge", "--cache-dir", "=", "z"}, {"zcache"}},
      // Nothing for a word that is no option and follows none.
      {{"pixforge", "z"}, {}},
      // A value is the next word whatever it looks like; the options go on after it.
      {{"pixforge", "-output", "-size", "-i"}, {"-image", "-images-dir"}},
      {{"pixforge", "-output", "=", "-size", "-size", ""}, kAllSizes},
      // Nothing where pixforge reads nothing: after "--", a lone "-" or the first word that
      // is no option (the README warns that options there are silently unused), and after
      // -h or an option it does not know, which end the run.
      {{"pixforge", "--", "-s"}, {}},
      {{"pixforge", "stray", "-s"}, {}},
      {{"pixforge", "-size", "tessaly", "stray", "-o"}, {}},
      {{"pixforge", "-size", "=", "tessaly", "stray", "-o"}, {}},
      {{"pixforge", "stray", "-size", ""}, {}},
      {{"pixforge", "--", "-image", "z"}, {}},
      {{"pixforge", "-", "-s"}, {}},
      {{"pixforge", "-h", "-s"}, {}},
      {{"pixforge", "-sise", "x", "-s"}, {}},
  });
}

TEST_F(CompletionTest, Preview) {
  expectCases(dir(), {
      {{"pixforge-preview", "-"}, {"-h", "-input", "-output", "-size", "-version", "-zoom"}},
      {{"pixforge-preview", "--"}, {"--input", "--output", "--size", "--version", "--zoom"}},
      {{"pixforge-preview", "-input", "zo"}, {"zorvik.png"}},
      {{"pixforge-preview", "-output", "=", "n"}, {"notes.txt"}},
      {{"pixforge-preview", "-size", "p"}, {"pellori"}},
      // The zoom is a number: nothing to offer.
      {{"pixforge-preview", "-zoom", ""}, {}},
      // pixforge's own options are not the preview's.
      {{"pixforge-preview", "-i"}, {"-input"}},
      {{"pixforge-preview", "-zoom", "2", "-s"}, {"-size"}},
      // -version takes no value and ends the run, as -h does; switched off it does not.
      {{"pixforge-preview", "-version", "-s"}, {}},
      {{"pixforge-preview", "--version", ""}, {}},
      {{"pixforge-preview", "-version=false", "-s"}, {"-size"}},
      // Nothing where the preview reads nothing either.
      {{"pixforge-preview", "--", "-s"}, {}},
      {{"pixforge-preview", "stray", "-size", ""}, {}},
  });
}

}  // namespace
