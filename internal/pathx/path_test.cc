#include "internal/pathx/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testsupport/scoped.h"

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

// The home for the program's own files is an absolute path naming a directory that exists;
// looking never creates it.
TEST(Pathx, ExistingUserHomeDir) {
  testsupport::TempDir dir("pathx-home");
  testsupport::ScopedEnv env;
  testsupport::ScopedPasswordHome no_password_home;
  testsupport::ScopedCwd cwd(dir.Path());
  dir.Write("file", "");
  struct Case {
    std::string home;
    bool ok;
  } cases[] = {
      {dir.Path(), true},
      {dir.Join("missing"), false},
      {"rel", false},
      {dir.Join("file"), false},
  };
  for (const Case& tc : cases) {
    env.Set("HOME", tc.home);
    auto got = ExistingUserHomeDir();
    EXPECT_EQ(got.ok(), tc.ok) << tc.home;
    if (got.ok()) {
      EXPECT_EQ(*got, tc.home);
    }
  }
  EXPECT_NE(::access(dir.Join("missing").c_str(), F_OK), 0);
  EXPECT_NE(::access("rel", F_OK), 0);
  env.Unset("HOME");
  auto none = ExistingUserHomeDir();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(errs::Is(none.error(), ErrNoHomeDir));
}

}  // namespace
}  // namespace vantor::pathx
