#include "quote.h"

#include <gtest/gtest.h>

namespace {

TEST(Quote, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"zorvik", "\"zorvik\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\xa0", "\"\\u00a0\""},              // no-break space: not printable
      {"\xe2\x80\x8b", "\"\\u200b\""},          // zero-width space (format character)
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // language tag (format, beyond U+FFFF)
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is not valid UTF-8
      {"\xc3", "\"\\xc3\""},                    // cut-off sequence
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // U+FFFD itself is printable
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

TEST(SimpleLowerCase, MapsEachCodePoint) {
  EXPECT_EQ(simpleLowerCase("TESSALY"), "tessaly");
  EXPECT_EQ(simpleLowerCase("320X240"), "320x240");
  EXPECT_EQ(simpleLowerCase("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");  // ÉTÉ
  EXPECT_EQ(simpleLowerCase("\xe2\x84\xaa"), "k");                        // Kelvin sign
  EXPECT_EQ(simpleLowerCase("A\xffZ"), "a\xffz");
}

}  // namespace
