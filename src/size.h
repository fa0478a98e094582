// Target sizes: the resolution type, the table of known boards and the -size parser.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct resolution {
  int64_t width = 0;
  int64_t height = 0;
  // "%dx%d", as in 320x240.
  std::string String() const;
  bool operator==(const resolution&) const = default;
};

// A known target board: its lower-case name and its display's size.
struct Board {
  std::string_view name;
  resolution size;
};

// The known boards, in the order every listing of them gives. This table is the one place
// they are named; tests/board_lists_test.cc names each text that must follow it.
std::span<const Board> boards();

// The boards' names as the usage texts list them: "ravelon, tessaly, corvel, pellori".
const std::string& boardNames();

// Resolves a -size value (a target name in any letter case, or WxH); a value that is
// neither ends the process with a fatal log line.
resolution parseSize(std::string_view s);
