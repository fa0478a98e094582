/*
 * Runs the lexical path functions over tables of inputs and expected results, printing the input
 * when a row fails, so that one bad row does not stop the rest. Tests that pass a PathStyle give
 * the same answer on every system. CleanPath, JoinPath and PathElements pass none and take the
 * running system's default, with expected values written for posix rules. The tests share no state
 * and may run in any order. Working directories are handed to absolutePath as arguments, so no
 * result depends on where the program was started.
 */
#include "path.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanPath, Table) {
  // A ".." removes a real element before it, but not another "..": in "a/../../b" the first one
  // cancels "a" and the second stays, giving "../b". After the root there is nothing to keep, so
  // "/../a" is "/a". "a\b/..\c" is unchanged because its elements are "a\b" and "..\c", and
  // neither is "..".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {"/", "/"},          {"//", "/"},         {"a//b", "a/b"},
      {"./a/./b/", "a/b"}, {"a/../b", "b"},     {"a/..", "."},       {"../a", "../a"},
      {"../../a/..", "../.."}, {"a/../../b", "../b"}, {"/..", "/"},  {"/../a", "/a"},
      {"/tmp/../srv/pic.png", "/srv/pic.png"}, {"a\\b/..\\c", "a\\b/..\\c"},
      {"./pics/", "pics"}, {"...", "..."},      {"a/.../b", "a/.../b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

TEST(JoinPath, Table) {
  // Columns are dir, name and result. A name that begins with a separator still lands below a
  // non-empty dir ("cache" and "/_1x1.bin" give "cache/_1x1.bin"); with an empty dir it stays
  // rooted, as nothing is put in front of it.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"images", "zorvik.png", "images/zorvik.png"},
      {"./pics/", "zorvik.png", "pics/zorvik.png"},
      {"/srv/art/../pics", "zorvik.png", "/srv/pics/zorvik.png"},
      {"../shared", "zorvik.png", "../shared/zorvik.png"},
      {".", "zorvik.png", "zorvik.png"},
      {"", "zorvik.png", "zorvik.png"},
      {"", "/_1x1.bin", "/_1x1.bin"},
      {"cache", "/_1x1.bin", "cache/_1x1.bin"},
  };
  for (auto [dir, name, want] : cases) EXPECT_EQ(joinPath(dir, name), want) << dir << " " << name;
}

TEST(PathElements, LastElementAndExtension) {
  EXPECT_EQ(lastElement("/a/b.png"), "b.png");
  EXPECT_EQ(lastElement("/"), "/");
  EXPECT_EQ(lastElement("b"), "b");
  EXPECT_EQ(extensionOf("photo.final.jpg"), ".jpg");
  // The dot belongs to the directory "a.b", so the search must not go past the last separator.
  EXPECT_EQ(extensionOf("a.b/c"), "");
  // A final dot counts as an extension of its own, which differs from having none.
  EXPECT_EQ(extensionOf("logo."), ".");
}

// Windows rules, checked on every system: the lexical work needs no Windows.
TEST(WindowsPath, CleanPath) {
  // What ".." may remove depends on the volume. "C:a\..\..\b" has no root, so the second ".."
  // stays, while "C:\..\.." stops at "C:\" and a share's ".." never eats into the server or share
  // name. A bare "\\?\C:" gains a root separator where a bare "C:" becomes "C:.". The literal
  // "B\xc3\xbc" "cher" is split because the "c" after it would otherwise be read as one more hex
  // digit of the escape.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"\\", "\\"},
      {"/", "\\"},
      {"a\\\\b", "a\\b"},
      {"a/b\\..\\c", "a\\c"},
      {".\\pics\\", "pics"},
      {"..\\a", "..\\a"},
      {"C:", "C:."},
      {"C:..", "C:.."},
      {"C:a\\..\\..\\b", "C:..\\b"},
      {"C:\\", "C:\\"},
      {"c:/x//y/../logo.png", "c:\\x\\logo.png"},
      {"C:\\..\\..", "C:\\"},
      {"\\\\server\\share", "\\\\server\\share\\"},
      {"//server/share/../../logo.png", "\\\\server\\share\\logo.png"},
      {"\\\\server\\\\share\\a", "\\\\server\\share\\a"},
      {"\\\\server", "\\server"},  // no share: a rooted path, not a volume
      {"C:\\Logos\\B\xc3\xbc" "cher\\.\\logo.png", "C:\\Logos\\B\xc3\xbc" "cher\\logo.png"},
      // Device paths: the prefix and the element after it are the volume.
      {"\\\\?\\C:\\w\\logo.png", "\\\\?\\C:\\w\\logo.png"},
      {"\\\\.\\C:\\w\\..\\logo.png", "\\\\.\\C:\\logo.png"},
      {"//?/c:/w//x/../logo.png", "\\\\?\\c:\\w\\logo.png"},
      {"\\\\?\\C:", "\\\\?\\C:\\"},
      {"\\\\?\\C:\\..\\..", "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\server\\share\\..\\a", "\\\\?\\UNC\\server\\share\\a"},
      {"\\\\?\\unc//server//share", "\\\\?\\unc\\server\\share\\"},
      {"\\\\?\\Volume{1234}\\x\\..\\y", "\\\\?\\Volume{1234}\\y"},
      {"\\\\.\\nul", "\\\\.\\nul\\"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(cleanPath(in, PathStyle::windows), want) << in;
}

TEST(WindowsPath, JoinPath) {
  // "D:" joins without a separator: "D:\logo_2x3.bin" would name a file in the drive's root
  // instead of its working directory.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"cache", "logo_320x240.bin", "cache\\logo_320x240.bin"},
      {"./pics/", "zorvik.png", "pics\\zorvik.png"},
      {"C:\\cache\\", "logo_2x3.bin", "C:\\cache\\logo_2x3.bin"},
      {"D:", "logo_2x3.bin", "D:logo_2x3.bin"},
      {"\\\\server\\share", "a.bin", "\\\\server\\share\\a.bin"},
      {"", "zorvik.png", "zorvik.png"},
      {"cache", "\\_1x1.bin", "cache\\_1x1.bin"},
  };
  for (auto [dir, name, want] : cases) {
    EXPECT_EQ(joinPath(dir, name, PathStyle::windows), want) << dir << " " << name;
  }
}

TEST(WindowsPath, ElementsAndDirectories) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      // path, last element, directory
      {"C:\\x\\logo.png", "logo.png", "C:\\x"},
      {"C:\\logo.png", "logo.png", "C:\\"},
      {"C:\\", "\\", "C:\\"},
      {"C:logo.png", "logo.png", "C:."},
      {"cache\\a.bin", "a.bin", "cache"},
      {"cache/a.bin", "a.bin", "cache"},
      {"a.bin", "a.bin", "."},
      {"\\\\server\\share\\a.bin", "a.bin", "\\\\server\\share\\"},
      {"\\\\server\\share\\", "\\", "\\\\server\\share\\"},
      {"C:\\x\\dir\\\\", "dir", "C:\\x"},
  };
  for (auto [path, last, dir] : cases) {
    EXPECT_EQ(lastElement(path, PathStyle::windows), last) << path;
    // Rows whose path ends in a backslash check the last element only; their third column is not
    // compared. back() needs a non-empty string, so an empty path must not be added to this table.
    if (std::string_view(path).back() != '\\') {
      EXPECT_EQ(directoryOf(path, PathStyle::windows), dir) << path;
    }
  }
  EXPECT_EQ(extensionOf("C:x.png", PathStyle::windows), ".png");
  EXPECT_EQ(extensionOf("a.b\\c", PathStyle::windows), "");
  // The same text as the line above, but here the backslash is an ordinary character: the whole
  // path is one element and its extension runs from the dot to the end.
  EXPECT_EQ(extensionOf("a.b\\c", PathStyle::posix), ".b\\c");
}

TEST(WindowsPath, AbsoluteAgainstTheWorkingDirectories) {
  // The working directory is C:\work; drive D's own is D:\art\logos.
  const DriveDirectory drives = [](char drive) {
    // The letter is compared as typed, so a row with "d:" would get drive C's directory. C's
    // answer ends in a separator while the workingDir passed below does not; both must join to a
    // single one.
    return drive == 'D' ? std::string("D:\\art\\logos") : std::string("C:\\work\\");
  };
  // Only the missing part is borrowed: "\logo.png" takes just "C:" from the working directory,
  // "logo.png" takes all of it, and "D:..\pic.png" climbs from D:\art\logos to D:\art. Climbing
  // too far, as "..\..\..\logo.png" does, ends at the drive's root.
  const std::pair<const char*, const char*> cases[] = {
      {"logo.png", "C:\\work\\logo.png"},
      {".\\pics\\logo.jpeg", "C:\\work\\pics\\logo.jpeg"},
      {"pics/logo.png", "C:\\work\\pics\\logo.png"},
      {"..\\..\\..\\logo.png", "C:\\logo.png"},
      {"a\\b", "C:\\work\\a\\b"},
      {"\\logo.png", "C:\\logo.png"},
      {"\\art\\logo.png", "C:\\art\\logo.png"},
      {".\\pics\\..\\my.logo", "C:\\work\\my.logo"},
      {"/srv/../pic.png", "C:\\pic.png"},
      {"C:\\x\\logo.png", "C:\\x\\logo.png"},
      {"C:logo.png", "C:\\work\\logo.png"},
      {"C:logo", "C:\\work\\logo"},
      {"D:logo.png", "D:\\art\\logos\\logo.png"},
      {"D:..\\pic.png", "D:\\art\\pic.png"},
      {"\\\\server\\share\\art\\..\\logo.png", "\\\\server\\share\\logo.png"},
      {"\\\\?\\C:\\w\\logo.png", "\\\\?\\C:\\w\\logo.png"},
      {"\\\\.\\D:\\art\\..\\pic.png", "\\\\.\\D:\\pic.png"},
      {"\\\\?\\UNC\\server\\share\\logo.png", "\\\\?\\UNC\\server\\share\\logo.png"},
  };
  for (auto [in, want] : cases) {
    EXPECT_EQ(absolutePath(in, "C:\\work", drives, PathStyle::windows), want) << in;
  }
}

TEST(WindowsPath, WhatIsAbsoluteAndWhatCanNameAFile) {
  // The two answers are independent. "C:\x\a:b.png" is absolute but has a second colon, and "C:x"
  // is nameable but relative. In "\\?\ab:c\x" the element after the prefix makes the path absolute
  // whatever it is, yet its colon does not follow a lone drive letter.
  const std::tuple<const char*, bool, bool> cases[] = {
      // path, absolute, can name a file
      {"C:\\x", true, true},        {"C:/x", true, true},      {"\\\\s\\sh\\x", true, true},
      {"C:x", false, true},         {"\\x", false, true},      {"x", false, true},
      {"ab:c", false, false},       {"C:\\x\\a:b.png", true, false},
      {"C:x:y", false, false},
      {"\\\\?\\C:\\w\\logo.png", true, true},  {"\\\\.\\C:\\w\\logo.png", true, true},
      {"\\\\?\\UNC\\s\\sh\\x", true, true},    {"\\\\?\\C:\\w\\a:b", true, false},
      {"\\\\?\\ab:c\\x", true, false},           {"\\\\?\\C:x", true, false},
  };
  for (auto [path, absolute, nameable] : cases) {
    EXPECT_EQ(isAbsolutePath(path, PathStyle::windows), absolute) << path;
    // Only the presence of a problem is checked, so its wording may change freely.
    EXPECT_EQ(!pathProblem(path, PathStyle::windows), nameable) << path;
  }
}

TEST(WindowsPath, DevicePathElements) {
  EXPECT_EQ(lastElement("\\\\?\\C:\\w\\logo.png", PathStyle::windows), "logo.png");
  EXPECT_EQ(lastElement("\\\\?\\C:\\", PathStyle::windows), "\\");
  EXPECT_EQ(directoryOf("\\\\?\\C:\\logo.png", PathStyle::windows), "\\\\?\\C:\\");
  EXPECT_EQ(extensionOf("\\\\.\\C:\\w\\logo.png", PathStyle::windows), ".png");
  EXPECT_EQ(volumeOf("\\\\?\\UNC\\server\\share\\x", PathStyle::windows),
            "\\\\?\\UNC\\server\\share");
  EXPECT_EQ(joinPath("\\\\?\\C:\\cache", "logo_2x3.bin", PathStyle::windows),
            "\\\\?\\C:\\cache\\logo_2x3.bin");
}

// The names that Windows takes for devices in every directory, and near misses that are files.
TEST(WindowsPath, DeviceNames) {
  // What counts is the part before the first dot or colon, less its trailing blanks: "nul.tar.png"
  // and "nul .png" both come down to "nul". The byte pairs are superscript digits in UTF-8.
  const char* const devices[] = {
      "nul.png", "NUL.png", "Nul", "con.jpg", "prn.jpeg", "aux.png", "com1.png", "COM9.jpg",
      "lpt1.png", "LPT9.jpeg", "nul .png", "nul   ", "nul...", "nul.tar.png", "con:x",
      "com\xc2\xb9.png", "LPT\xc2\xb3.png", "com\xc2\xb2",
  };
  for (const char* name : devices) {
    EXPECT_TRUE(namesDevice(name, PathStyle::windows)) << name;
    EXPECT_FALSE(namesDevice(name, PathStyle::posix)) << name;
  }
  // Each name misses by a little: a leading blank, a digit outside 1 to 9, a second digit, or more
  // characters before the dot. The empty name must be accepted as input and is no device.
  const char* const files[] = {
      "nul_320x240.png", "null.png", "nu.png", "com0.png", "com10.png", "lpt.png", "com.png",
      " nul.png", "xnul.png", "conin.png", "com\xc2\xb9x.png", "auxiliary.jpg", "",
  };
  for (const char* name : files) EXPECT_FALSE(namesDevice(name, PathStyle::windows)) << name;
}

// What a Windows program hands the system for a full path.
TEST(WindowsPath, VerbatimFormOfAFullPath) {
  // This directory is 3 + 120 + 1 + 120 = 244 bytes, still below kLongPathFrom; adding "\logo.png"
  // makes 253 and crosses it.
  const std::string longDir = "C:\\" + std::string(120, 'd') + "\\" + std::string(120, 'e');
  const std::string longShare = "\\\\server\\share\\" + std::string(240, 'f');
  // Dots and blanks are dropped as one mixed run, so "a. ." becomes "a". An element made only of
  // them vanishes with its separator: "C:\work\...\x" gives "C:\work\x". Length alone is not
  // enough, as "C:" with 300 letters after it is drive-relative and goes as given.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      // Short, with elements Windows keeps: as given.
      {"C:\\work\\logo.png", std::nullopt},
      {"\\\\server\\share\\logo.png", std::nullopt},
      {"C:\\", std::nullopt},
      // Long: the "\\?\" form, "\\?\UNC\" for a share.
      {longDir + "\\logo.png", "\\\\?\\" + longDir + "\\logo.png"},
      {longShare, "\\\\?\\UNC\\server\\share\\" + std::string(240, 'f')},
      // An element that ends in blanks or dots loses them, as a path's last one does.
      {"C:\\work\\cache \\logo_2x3.bin", "\\\\?\\C:\\work\\cache\\logo_2x3.bin"},
      {"C:\\work\\a. .\\b.\\c", "\\\\?\\C:\\work\\a\\b\\c"},
      {"C:\\work\\cache ", "\\\\?\\C:\\work\\cache"},
      {"C:\\work\\...\\x", "\\\\?\\C:\\work\\x"},
      {"\\\\server\\share\\x \\y", "\\\\?\\UNC\\server\\share\\x\\y"},
      // Device paths and what is not a full path go as they are.
      {"\\\\.\\nul", std::nullopt},
      {"\\\\?\\C:\\work\\cache \\x", std::nullopt},
      {"\\\\.\\C:\\" + std::string(300, 'g'), std::nullopt},
      {"C:" + std::string(300, 'h'), std::nullopt},
      {std::string(300, 'i'), std::nullopt},
  };
  for (const auto& [full, want] : cases) EXPECT_EQ(verbatimPath(full), want) << full;
  // The first length that takes the long form.
  const std::string at = "C:\\" + std::string(kLongPathFrom - 3, 'j');
  // The path is 3 + 245 = 248 bytes, exactly the limit, and the next check takes one byte off.
  // Both are built from the constant, so they follow it if it changes.
  EXPECT_EQ(verbatimPath(at), "\\\\?\\" + at);
  EXPECT_EQ(verbatimPath(at.substr(0, at.size() - 1)), std::nullopt);
}

TEST(PosixPath, ColonsBackslashesAndVolumesAreOrdinary) {
  // Posix rules know no drives, so the text returned here would show up in a result if the
  // function were ever consulted.
  const DriveDirectory none = [](char) { return std::string("unused"); };
  EXPECT_EQ(absolutePath("C:logo", "/w", none, PathStyle::posix), "/w/C:logo");
  // The leading backslashes make neither a root nor a share, so the whole text is one relative
  // name below "/w".
  EXPECT_EQ(absolutePath("\\\\s\\sh\\x", "/w", none, PathStyle::posix), "/w/\\\\s\\sh\\x");
  EXPECT_EQ(absolutePath("/srv/../pic.png", "/w", none, PathStyle::posix), "/pic.png");
  EXPECT_FALSE(isAbsolutePath("C:\\x", PathStyle::posix));
  EXPECT_EQ(pathProblem("ab:c", PathStyle::posix), std::nullopt);
  const std::pair<const char*, const char*> directories[] = {
      {"cache/a.bin", "cache"}, {"/a.bin", "/"}, {"a.bin", "."}, {"c\\d.bin", "."}};
  // "c\d.bin" is a bare name here, hence the directory ".".
  for (auto [path, dir] : directories) EXPECT_EQ(directoryOf(path, PathStyle::posix), dir) << path;
}

}  // namespace
