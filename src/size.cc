/*
 * Holds the table of known boards and turns a size argument into a resolution. parseSize
 * lower-cases the text, looks for a board of that name, and otherwise splits it at the first x and
 * parses both halves with parseInt64. Text that fails either way goes to fatal with the text as it
 * was typed.
 */
#include "size.h"

#include <charconv>
#include <optional>

#include "log.h"
#include "quote.h"

namespace {

// Constant-initialised, so that the option tables of other units may read it when they are
// initialised themselves. A new board goes last: docs/design.md, "Adding a board".
constexpr Board predefinedTargets[] = {
    {"ravelon", {240, 135}},
    {"tessaly", {320, 240}},
    {"corvel", {160, 128}},
    {"pellori", {160, 128}},
};

}  // namespace

std::span<const Board> boards() { return predefinedTargets; }

// Joined on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::string& boardNames() {
  static const std::string names = [] {
    std::string list;
    for (const Board& board : predefinedTargets) {
      if (!list.empty()) list += ", ";
      list += board.name;
    }
    return list;
  }();
  return names;
}

std::string resolution::String() const {
  return std::to_string(width) + "x" + std::to_string(height);
}

namespace {

// A signed base-10 integer: optional sign, one or more ASCII digits, nothing else.
std::optional<int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // The sign is already gone and the target is unsigned, so a second sign as in "+-3" is refused
  // here, as are trailing characters and values beyond 64 bits.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  const uint64_t limit = uint64_t(INT64_MAX) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  // INT64_MIN is returned directly because its magnitude, 2^63, does not fit in int64_t and could
  // not be negated.
  if (negative) return magnitude == limit ? INT64_MIN : -int64_t(magnitude);
  return int64_t(magnitude);
}

}  // namespace

resolution parseSize(std::string_view s) {
  const std::string lowered = simpleLowerCase(s);
  for (const Board& board : predefinedTargets) {
    if (lowered == board.name) return board.size;
  }

  // Only the first x splits, so "320x240x2" leaves "240x2" as the height, which parseInt64
  // refuses.
  const size_t x = lowered.find('x');
  if (x == std::string::npos) {
    fatal("invalid size " + quote(s) +
          ": must be WxH (e.g. 320x240) or a target name (" + boardNames() + ")");
  }
  const auto width = parseInt64(std::string_view(lowered).substr(0, x));
  const auto height = parseInt64(std::string_view(lowered).substr(x + 1));
  if (!width || !height || *width <= 0 || *height <= 0) {
    fatal("invalid size " + quote(s) + ": width and height must be positive integers");
  }
  return {*width, *height};
}
