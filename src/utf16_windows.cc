#include "utf16.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>

// A byte that is not UTF-8 becomes U+FFFD, as does a lone surrogate the other way: neither
// can come from the UTF-16 command line, except that lone surrogate.
std::wstring toUtf16(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

std::string toUtf8(const wchar_t* text, size_t size) {
  if (size == 0) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text, int(size), nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, int(size), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string toUtf8(const wchar_t* text) { return toUtf8(text, std::wcslen(text)); }
