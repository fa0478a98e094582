// Text between the program's UTF-8 and the UTF-16 of Windows' "W" calls. Only the Windows
// units use it (utf16_windows.cc); Linux takes UTF-8 paths as they are.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

std::wstring toUtf16(std::string_view text);
std::string toUtf8(const wchar_t* text, size_t size);
std::string toUtf8(const wchar_t* text);
