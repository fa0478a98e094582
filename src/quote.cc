/*
 * Turns arbitrary bytes into quoted, escaped text, and maps text to lower case. Both public
 * functions walk the input from the front with decodeOne, which yields one code point or reports
 * an invalid byte, and drop what they have handled until nothing is left. Invalid bytes are
 * therefore never lost: quote writes them as hex escapes and simpleLowerCase copies them.
 */
#include "quote.h"

#include <utf8proc.h>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable: a letter, mark, number, punctuation or symbol, or the ASCII blank.
bool isPrintable(utf8proc_int32_t c) {
  // The blank is in a separator category that the switch rejects; without this line it would come
  // out as \x20.
  if (c == ' ') return true;
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void appendHex(std::string& out, uint32_t value, int digits) {
  // Highest digit first, with leading zeros: 0xa0 in 4 digits gives 00a0.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// Decodes one code point at the front of s; returns its length, or 0 for an invalid byte.
size_t decodeOne(std::string_view s, utf8proc_int32_t& codepoint) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                            utf8proc_ssize_t(s.size()), &codepoint);
  // utf8proc reports invalid input as a negative number. Callers pass non-empty text, so 0 can
  // only mean an invalid front byte.
  return n > 0 ? size_t(n) : 0;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    utf8proc_int32_t c;
    size_t len = decodeOne(s, c);
    if (len == 0) {
      out += "\\x";
      appendHex(out, uint8_t(s[0]), 2);
      // Only one byte is dropped, so decoding resumes at the very next one: ed a0 80 becomes three
      // escapes.
      s.remove_prefix(1);
      continue;
    }
    // These cases come before isPrintable, which would pass the quote and the backslash through
    // unescaped as punctuation.
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(c)) {
          out.append(s.substr(0, len));
        } else if (c < 0x80) {
          out += "\\x";
          appendHex(out, uint32_t(c), 2);
        } else if (c < 0x10000) {
          out += "\\u";
          appendHex(out, uint32_t(c), 4);
        } else {
          out += "\\U";
          appendHex(out, uint32_t(c), 8);
        }
    }
    s.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string simpleLowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    utf8proc_int32_t c;
    size_t len = decodeOne(s, c);
    if (len == 0) {
      out += s[0];
      s.remove_prefix(1);
      continue;
    }
    utf8proc_uint8_t buf[4];
    // The mapped character may differ in length: the three-byte Kelvin sign becomes the single
    // byte k.
    auto n = utf8proc_encode_char(utf8proc_tolower(c), buf);
    out.append(reinterpret_cast<const char*>(buf), size_t(n));
    s.remove_prefix(len);
  }
  return out;
}
