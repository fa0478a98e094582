#include "utf16.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>

#include "path.h"

// A byte that is not UTF-8 becomes U+FFFD. Text from the system is UTF-8 already, and an
// argument with an unpaired surrogate (below) is refused before it could reach here.
std::wstring toUtf16(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

// By hand rather than WideCharToMultiByte, which turns an unpaired surrogate into U+FFFD: an
// argument holding one would then name another file (NTFS allows such names). Kept in the
// three-byte form of its code point, which no valid UTF-8 holds, it stays what it was, and
// hasUnpairedSurrogate finds it.
std::string toUtf8(const wchar_t* text, size_t size) {
  std::string narrow;
  narrow.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    char32_t c = char16_t(text[i]);
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < size && char16_t(text[i + 1]) >= 0xdc00 &&
        char16_t(text[i + 1]) < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (char16_t(text[++i]) - 0xdc00);
    }
    if (c < 0x80) {
      narrow += char(c);
    } else if (c < 0x800) {
      narrow += char(0xc0 | (c >> 6));
      narrow += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      narrow += char(0xe0 | (c >> 12));
      narrow += char(0x80 | ((c >> 6) & 0x3f));
      narrow += char(0x80 | (c & 0x3f));
    } else {
      narrow += char(0xf0 | (c >> 18));
      narrow += char(0x80 | ((c >> 12) & 0x3f));
      narrow += char(0x80 | ((c >> 6) & 0x3f));
      narrow += char(0x80 | (c & 0x3f));
    }
  }
  return narrow;
}

std::string toUtf8(const wchar_t* text) { return toUtf8(text, std::wcslen(text)); }

std::optional<char16_t> unpairedSurrogate(std::string_view text) {
  // The three-byte form of U+D800 to U+DFFF: 0xED, then 0xA0 to 0xBF, then a continuation.
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (lead == 0xed && second >= 0xa0 && second <= 0xbf && (third & 0xc0) == 0x80) {
      return char16_t(0xd000 | ((second & 0x3f) << 6) | (third & 0x3f));
    }
  }
  return std::nullopt;
}

// GetFullPathNameW gives the path that Windows would open (from the working directory, and
// the drive's own for "C:x"), and verbatimPath its "\\?\" form where the plain one would fail
// or name another file.
std::wstring toSystemPath(std::string_view path) {
  std::wstring wide = toUtf16(path);
  if (wide.empty()) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return wide;
  if (auto verbatim = verbatimPath(toUtf8(full.data(), length))) return toUtf16(*verbatim);
  return wide;
}
