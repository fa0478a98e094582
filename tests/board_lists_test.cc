// The boards are named in one table (src/size.cc); the usage texts and messages are made from
// it. Every other text that lists them (the completion, the manual pages, the README, the
// CMake documentation, the fuzzer's dictionary, and the tests that pin the printed bytes)
// is checked against it here, so that adding a board is one row of the table plus the
// texts this test names, each with the text it must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "size.h"

namespace fs = std::filesystem;

namespace {

// One list of the boards in a file of the source tree: every occurrence of `before` is
// followed by the list and then `after`.
struct BoardList {
  std::string file;
  std::string before;
  std::string list;
  std::string after;
  bool folded = false;  // prose, compared with each run of white space as one space
};

// The boards' items joined by `separator`.
std::string joined(const std::function<std::string(const Board&)>& item,
                   const std::string& separator) {
  std::string text;
  for (const Board& board : boards()) text += (text.empty() ? "" : separator) + item(board);
  return text;
}

// The distinct sizes of the boards, in the order they first appear.
std::vector<resolution> distinctSizes() {
  std::vector<resolution> sizes;
  for (const Board& board : boards()) {
    if (std::find(sizes.begin(), sizes.end(), board.size) == sizes.end()) {
      sizes.push_back(board.size);
    }
  }
  return sizes;
}

// "194400 for ravelon, 460800 for tessaly, 122880 for corvel and pellori": the output's
// length for each size, with the boards of that size.
std::string outputLengths() {
  std::string text;
  for (const resolution& size : distinctSizes()) {
    std::vector<std::string> names;
    for (const Board& board : boards()) {
      if (board.size == size) names.emplace_back(board.name);
    }
    std::string who = names.front();
    for (size_t i = 1; i < names.size(); ++i) {
      who += (i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    text += (text.empty() ? "" : ", ") + std::to_string(6 * size.width * size.height) + " for " + who;
  }
  return text;
}

std::string named(const Board& board) { return std::string(board.name); }

// The board's name between `open` and `close`.
std::string enclosed(std::string_view open, const Board& board, std::string_view close) {
  std::string text(open);
  text += board.name;
  text += close;
  return text;
}

std::vector<BoardList> boardLists() {
  std::string sizes;
  for (const resolution& size : distinctSizes()) {
    if (!sizes.empty()) sizes += ' ';
    sizes += size.String();
  }
  return {
      {"completions/pixforge.bash", "\n_pixforge_targets=\"", joined(named, " "), "\"\n"},
      {"completions/pixforge.bash", "\n_pixforge_sizes=\"", sizes, "\"\n"},
      {"man/pixforge.1", "\nTarget;Width;Height\n_\n",
       joined([](const Board& b) {
         return named(b) + ";" + std::to_string(b.size.width) + ";" + std::to_string(b.size.height);
       }, "\n"),
       "\n.TE\n"},
      {"man/pixforge.1", "bytes long (", outputLengths(), ").", true},
      {"man/pixforge-preview.1", "a target name (",
       joined([](const Board& b) { return named(b) + " " + b.size.String(); }, ", "),
       ", in any letter case)", true},
      {"README.md", "or a board: ",
       joined([](const Board& b) { return enclosed("`", b, "` ") + b.size.String(); }, ", "),
       " (any letter case)", true},
      {"docs/cmake.md", "a target board (",
       joined([](const Board& b) { return enclosed("`", b, "`"); }, ", "), ") or `WxH`", true},
      {"fuzz/cli.dict", "\"\\x00\"\n",
       joined([](const Board& b) { return enclosed("\"", b, "\""); }, "\n"), "\n\"TESSALY\"\n"},
      // The printed texts, pinned byte for byte: they change with the table, on purpose.
      {"tests/cli_test.cc", "target name (", boardNames(), ")"},
      {"tests/preview_test.cc", "target name (", boardNames(), ")"},
  };
}

std::string foldedWhiteSpace(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = std::isspace(static_cast<unsigned char>(c));
    if (!blank) {
      out += c;
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// What is wrong with `text` as the file of `place`, or "".
std::string listProblem(const BoardList& place, std::string text) {
  if (place.folded) text = foldedWhiteSpace(text);
  const std::string wanted = place.before + place.list + place.after;
  size_t found = 0, at = 0;
  while ((at = text.find(place.before, at)) != std::string::npos) {
    ++found;
    if (text.compare(at, wanted.size(), wanted) != 0) {
      const size_t end = text.find(place.after, at + place.before.size());
      const size_t shown = end == std::string::npos ? 80 : end + place.after.size() - at;
      return place.file + " holds\n  " + text.substr(at, shown) + "\nwhere the boards of " +
             "src/size.cc give\n  " + wanted;
    }
    at += place.before.size();
  }
  if (found == 0) return place.file + " no longer holds \"" + place.before + "\" before its list";
  return "";
}

std::string sourceText(const std::string& relative) {
  return readFileOrFail(fs::path(PIXFORGE_SOURCE_DIR) / relative);
}

TEST(BoardLists, EveryListFollowsTheTable) {
  for (const BoardList& place : boardLists()) {
    if (const std::string problem = listProblem(place, sourceText(place.file)); !problem.empty()) {
      ADD_FAILURE() << problem << "\n(how to add a board: docs/design.md, \"Adding a board\")";
    }
  }
}

// A list edited by hand is found: each one with its last board dropped, and with a board
// that the table does not have.
TEST(BoardLists, AListEditedByHandIsFound) {
  for (const BoardList& place : boardLists()) {
    SCOPED_TRACE(place.file + ": " + place.before);
    std::string text = sourceText(place.file);
    if (place.folded) text = foldedWhiteSpace(text);
    const size_t at = text.find(place.before + place.list);
    if (at == std::string::npos) continue;  // not as the table gives it: the test above says so
    const size_t list = at + place.before.size();
    const size_t lastItem = place.list.find_last_of(" \n,") + 1;
    std::string shorter = text, longer = text;
    shorter.replace(list, place.list.size(), place.list.substr(0, lastItem));
    longer.insert(list + place.list.size(), place.list.substr(lastItem - 1, 1) + "zentar");
    EXPECT_NE(listProblem(place, shorter), "");
    EXPECT_NE(listProblem(place, longer), "");
  }
}

}  // namespace
