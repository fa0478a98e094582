// Lexical path handling: only "/" separates elements, nothing touches the file system.
#pragma once
#include <string>
#include <string_view>

// Runs of "/" become one, "." elements go, ".." removes the element before it (and stays
// at the front of a relative path, goes right after the root), no trailing "/" but the root.
// The empty path cleans to ".".
std::string cleanPath(std::string_view path);

// dir + "/" + name, cleaned; an empty dir gives name alone (a file in the working directory).
std::string joinPath(std::string_view dir, std::string_view name);

// The last element of a path ("/" for the root).
std::string lastElement(std::string_view path);

// Everything from the last dot of the last element on ("" when it has no dot).
std::string extensionOf(std::string_view path);
