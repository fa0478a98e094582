#include "source.h"

#include <gtest/gtest.h>

namespace {

TEST(SourceValue, FilePathOrShortNameUnderEachRules) {
  const std::tuple<const char*, bool, bool> cases[] = {
      // value, file path under posix rules, under windows rules
      {"zorvik", false, false}, {"logo.png", true, true}, {"a\\b", true, true},
      {"pics/logo", true, true}, {".png", true, true},
      // A colon: an ordinary character on Linux, a drive (or no file at all) on Windows.
      {"C:logo", false, true}, {"ab:c", false, true},
  };
  for (auto [value, posix, windows] : cases) {
    EXPECT_EQ(isFilePath(value, os::PathStyle::posix), posix) << value;
    EXPECT_EQ(isFilePath(value, os::PathStyle::windows), windows) << value;
  }
}

TEST(SourceValue, BaseNameUnderEachRules) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      // absolute path, base name under posix rules, under windows rules
      {"/srv/pic.png", "pic", "pic"},
      {"/w/a\\b", "a\\b", "b"},
      {"/w/photo.final.jpg", "photo.final", "photo.final"},
      {"/w/.png", "", ""},
      {"/", "/", "\\"},
      {"C:\\", "C:\\", "\\"},
      {"C:\\Logos\\B\xc3\xbc" "cher\\logo.png", "C:\\Logos\\B\xc3\xbc" "cher\\logo", "logo"},
      {"\\\\server\\share\\", "\\\\server\\share\\", "\\"},
  };
  for (auto [path, posix, windows] : cases) {
    EXPECT_EQ(baseNameOf(path, os::PathStyle::posix), posix) << path;
    EXPECT_EQ(baseNameOf(path, os::PathStyle::windows), windows) << path;
  }
}

}  // namespace
