// Target sizes: the resolution type, the table of known boards and the -size parser.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct resolution {
  int64_t width = 0;
  int64_t height = 0;
  // "%dx%d", as in 320x240.
  std::string String() const;
  bool operator==(const resolution&) const = default;
};

// Known target boards by lower-case name.
extern const std::map<std::string, resolution, std::less<>> predefinedTargets;

// Resolves a -size value (a target name in any letter case, or WxH); a value that is
// neither ends the process with a fatal log line.
resolution parseSize(std::string_view s);
