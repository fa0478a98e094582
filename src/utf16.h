// Text between the program's UTF-8 and the UTF-16 of Windows' "W" calls, and the form of a
// path that those calls get. Only the Windows units use it (utf16_windows.cc); Linux takes
// UTF-8 paths as they are.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

std::wstring toUtf16(std::string_view text);
// UTF-8, except that an unpaired surrogate keeps its own three-byte form (U+D800 as ED A0 80),
// which is no valid UTF-8, so that such a text never reads as another.
std::string toUtf8(const wchar_t* text, size_t size);
std::string toUtf8(const wchar_t* text);

// The first unpaired surrogate that toUtf8 kept in text, or nullopt.
std::optional<char16_t> unpairedSurrogate(std::string_view text);

// A path as the "W" calls get it: in UTF-16, and in its "\\?\" form (verbatimPath, path.h)
// when it is long or has an element that ends in a dot or a blank. Messages show the path as
// it was given.
std::wstring toSystemPath(std::string_view path);
