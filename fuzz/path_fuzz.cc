// Lexical path cleaning and joining: the input is a path, or "dir\0name" for the join.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "path.h"

namespace {

std::vector<std::string_view> elementsOf(std::string_view path) {
  std::vector<std::string_view> elements;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) elements.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return elements;
}

void checkClean(std::string_view path) {
  const std::string clean = cleanPath(path);
  const std::string context = "input \"" + std::string(path) + "\" cleaned \"" + clean + "\"";
  FUZZ_CHECK(cleanPath(clean) == clean, context);
  FUZZ_CHECK(!clean.empty(), context);
  FUZZ_CHECK(clean.size() <= path.size() + 1, context);
  FUZZ_CHECK(clean.find("//") == std::string::npos, context);
  FUZZ_CHECK(clean == "/" || clean.back() != '/', context);
  const bool rooted = !path.empty() && path[0] == '/';
  FUZZ_CHECK(rooted == (clean[0] == '/'), context);

  // Cleaning only drops elements: no "." (but the lone result "."), ".." only as a run at the
  // front of a relative path, and every other element taken from the input.
  const std::vector<std::string_view> inputElements = elementsOf(path);
  const std::set<std::string_view> known(inputElements.begin(), inputElements.end());
  const std::vector<std::string_view> elements = elementsOf(clean);
  bool leading = true;
  for (std::string_view element : elements) {
    FUZZ_CHECK(element != "." || clean == ".", context);
    if (element == "..") {
      FUZZ_CHECK(!rooted && leading, context);
    } else {
      leading = false;
      FUZZ_CHECK(element == "." || known.count(element) == 1, context);
    }
  }
}

void checkJoin(std::string_view dir, std::string_view name) {
  const std::string joined = joinPath(dir, name);
  const std::string context = "dir \"" + std::string(dir) + "\" name \"" + std::string(name) +
                              "\" joined \"" + joined + "\"";
  if (dir.empty()) {
    FUZZ_CHECK(joined == name, context);
    return;
  }
  FUZZ_CHECK(cleanPath(joined) == joined, context);
  // A plain file name (the cache file, a lookup candidate) always stays the last element.
  const bool plainName = !name.empty() && name.find('/') == std::string_view::npos &&
                         name != "." && name != "..";
  if (plainName) FUZZ_CHECK(lastElement(joined) == name, context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkClean(input);
  if (size_t nul = input.find('\0'); nul != std::string_view::npos) {
    checkJoin(input.substr(0, nul), input.substr(nul + 1));
  }
  return 0;
}
