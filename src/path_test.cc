#include "path.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanPath, Table) {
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
  EXPECT_EQ(extensionOf("a.b/c"), "");
  EXPECT_EQ(extensionOf("logo."), ".");
}

}  // namespace
