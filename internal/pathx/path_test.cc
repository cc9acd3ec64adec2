#include "internal/pathx/path.h"

#include <gtest/gtest.h>

namespace vantor::pathx {
namespace {

TEST(Pathx, CleanJoinDirBaseExt) {
  struct Case {
    std::string in, clean;
  } cases[] = {
      {"", "."},
      {"a//b/./c/..", "a/b"},
      {"/../x", "/x"},
      {"../../a", "../../a"},
      {"logs//./audit.log", "logs/audit.log"},
      {"/", "/"},
      {"a/b/", "a/b"},
      {"abc/../../x", "../x"},
      {"/abc/def/..", "/abc"},
      {"../../a/..", "../.."},
      {"a/..", "."},
      {"a/../..", ".."},
      {"/..", "/"},
      {"./", "."},
      {"a/.b/..c/...", "a/.b/..c/..."},
  };
  for (const auto& tc : cases) EXPECT_EQ(Clean(tc.in), tc.clean) << tc.in;
  EXPECT_EQ(Join({"a", "", "b/../c"}), "a/c");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Dir("/a/b/c.json"), "/a/b");
  EXPECT_EQ(Dir("c.json"), ".");
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Ext("a/b.tar.gz"), ".gz");
  EXPECT_EQ(Ext("a.d/b"), "");
}

}  // namespace
}  // namespace vantor::pathx
