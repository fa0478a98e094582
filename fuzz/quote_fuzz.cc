// The "%q" quoting: the quoted text is valid UTF-8 made only of printable characters and
// escapes, each escape used only where it must be, and unquoting it gives the input back.
#include <utf8proc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quote.h"

namespace {

// A letter, mark, number, punctuation character or symbol, or the ASCII blank.
bool printable(int32_t c) {
  if (c == ' ') return true;
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS: case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL: case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

// Length of the valid UTF-8 sequence at the front of s, or 0.
size_t validSequence(std::string_view s, int32_t& c) {
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                            utf8proc_ssize_t(s.size()), &c);
  return n > 0 ? size_t(n) : 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper-case digits never occur
}

class Unquoter {
 public:
  Unquoter(std::string_view original, std::string_view quoted)
      : original_(original), rest_(quoted), context_("quoted " + std::string(quoted)) {}

  std::string run() {
    FUZZ_CHECK(rest_.size() >= 2 && rest_.front() == '"' && rest_.back() == '"', context_);
    rest_ = rest_.substr(1, rest_.size() - 2);
    while (!rest_.empty()) {
      int32_t c;
      size_t len = validSequence(rest_, c);
      FUZZ_CHECK(len > 0, context_ + ": invalid UTF-8 in the result");
      if (c == '\\') {
        rest_.remove_prefix(1);
        escape();
        continue;
      }
      FUZZ_CHECK(c != '"' && printable(c), context_ + ": bare character " + std::to_string(c));
      out_.append(rest_.substr(0, len));
      rest_.remove_prefix(len);
    }
    return out_;
  }

 private:
  void escape() {
    FUZZ_CHECK(!rest_.empty(), context_ + ": lone backslash at the end");
    const char letter = rest_[0];
    rest_.remove_prefix(1);
    static constexpr std::string_view kLetters = "\"\\abfnrtv";
    static constexpr std::string_view kBytes = "\"\\\a\b\f\n\r\t\v";
    if (size_t i = kLetters.find(letter); i != std::string_view::npos) {
      out_ += kBytes[i];
      return;
    }
    if (letter == 'x') {
      const uint32_t byte = hexValue(2);
      // Only a control character without a letter of its own, DEL, or a byte that does
      // not start valid UTF-8 in the input.
      if (byte < 0x80) {
        FUZZ_CHECK(!printable(int32_t(byte)) && kBytes.find(char(byte)) == std::string_view::npos,
                   context_ + ": needless \\x escape");
      } else {
        int32_t c;
        FUZZ_CHECK(validSequence(original_.substr(std::min(out_.size(), original_.size())), c) == 0,
                   context_ + ": \\x escape of valid UTF-8");
      }
      out_ += char(byte);
      return;
    }
    FUZZ_CHECK(letter == 'u' || letter == 'U', context_ + ": unknown escape");
    const int32_t c = int32_t(hexValue(letter == 'u' ? 4 : 8));
    FUZZ_CHECK(letter == 'u' ? (c >= 0x80 && c < 0x10000) : (c >= 0x10000 && c <= 0x10ffff),
               context_ + ": code point outside its escape's range");
    FUZZ_CHECK(utf8proc_codepoint_valid(c) && !printable(c),
               context_ + ": escape of a printable or invalid code point");
    utf8proc_uint8_t buf[4];
    out_.append(reinterpret_cast<const char*>(buf), size_t(utf8proc_encode_char(c, buf)));
  }

  uint32_t hexValue(size_t digits) {
    FUZZ_CHECK(rest_.size() >= digits, context_ + ": short escape");
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
      int d = hexDigit(rest_[i]);
      FUZZ_CHECK(d >= 0, context_ + ": not a lower-case hex digit");
      value = value * 16 + uint32_t(d);
    }
    rest_.remove_prefix(digits);
    return value;
  }

  std::string_view original_;
  std::string_view rest_;
  std::string context_;
  std::string out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = quote(input);
  const std::string back = Unquoter(input, quoted).run();
  FUZZ_CHECK(back == input, "quoted " + quoted + " does not unquote to the input");
  return 0;
}
