// Directories below a root: listing, creating, renaming and removing.
#include "internal/rootfs/files_test.h"

namespace vantor::rootfs {
namespace {

TEST_P(RootfsTest, ReadDirSortsAndReportsOwnTypes) {
  spit(dir_ / "b", "");
  spit(dir_ / "A", "");
  fs::create_directory(dir_ / "a");
  fs::create_symlink("b", dir_ / "l");
  ASSERT_EQ(::mkfifo((dir_ / "p").c_str(), 0600), 0);
  auto entries = root_.ReadDir(".");
  ASSERT_TRUE(entries.ok()) << entries.error().Message();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_THAT(names, ElementsAre("A", "a", "b", "l", "p"));
  EXPECT_TRUE((*entries)[0].IsRegular());
  EXPECT_TRUE((*entries)[1].IsDir());
  EXPECT_TRUE((*entries)[3].IsSymlink());
  EXPECT_EQ((*entries)[4].type, static_cast<mode_t>(S_IFIFO));

  EXPECT_EQ(root_.ReadDir("b").error().Message(), "rooted path \"b\" is not a directory");
  EXPECT_EQ(root_.ReadDir("p").error().Message(), "rooted path \"p\" is not a directory");
  errs::Error missing = root_.ReadDir("nope").error();
  EXPECT_TRUE(errs::Is(missing, errs::ErrNotExist));
  EXPECT_EQ(missing.Message(), "inspect rooted path \"nope\": lstat nope: no such file or directory");
}

TEST_P(RootfsTest, MkdirAllRenameRemoveLstat) {
  ASSERT_FALSE(root_.MkdirAll("a/b/c", 0750));
  ASSERT_FALSE(root_.MkdirAll("a/b/c", 0750));  // existing is fine
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
  spit(dir_ / "a/file", "x");
  EXPECT_EQ(root_.MkdirAll("a/file/sub", 0755).Message(),
            "inspect rooted path \"a/file/sub\": lstat a/file/sub: not a directory");

  ASSERT_FALSE(root_.Rename("a/file", "a/b/c/moved"));
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "a/b/c/moved").string()), "x");
  auto info = root_.Lstat("a/b/c/moved");
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->IsRegular());
  EXPECT_EQ(info->size, 1);
  EXPECT_EQ(info->name, "moved");

  ASSERT_FALSE(root_.Remove("a/b/c/moved"));
  ASSERT_FALSE(root_.Remove("a/b/c"));
  EXPECT_EQ(listing(dir_ / "a/b"), std::vector<std::string>{});
  EXPECT_TRUE(errs::Is(root_.Remove("a/b/c"), errs::ErrNotExist));
  EXPECT_TRUE(errs::Is(root_.Remove("a"), errs::ErrExist));  // not empty
  EXPECT_TRUE(errs::Is(root_.Lstat("zz").error(), errs::ErrNotExist));
}

TEST_P(RootfsTest, MkdirMakesOneLevelWithTheExactModeAndRefusesExisting) {
  umaskGuard mask(077);
  ASSERT_FALSE(root_.Mkdir("one", 0755));
  EXPECT_EQ(permOf(dir_ / "one"), 0755u);
  EXPECT_TRUE(errs::Is(root_.Mkdir("one", 0755), errs::ErrExist));
  spit(dir_ / "file", "x");
  EXPECT_TRUE(errs::Is(root_.Mkdir("file", 0700), errs::ErrExist));
  EXPECT_TRUE(errs::Is(root_.Mkdir("missing/two", 0700), errs::ErrNotExist));
  fs::create_directory_symlink(base_, dir_ / "out");
  EXPECT_TRUE(errs::Is(root_.Mkdir("out/x", 0700), ErrSymlink));
  EXPECT_FALSE(fs::exists(base_ / "x"));
}

TEST_P(RootfsTest, RemoveAllRemovesTreesWithoutFollowingLinks) {
  fs::create_directories(base_ / "keep");
  fs::create_directories(dir_ / "tree/a/b");
  spit(base_ / "keep/kept.txt", "outside");
  spit(dir_ / "tree/a/b/c.txt", "x");
  spit(dir_ / "tree/top.txt", "y");
  fs::create_directory_symlink(base_ / "keep", dir_ / "tree/a/link");
  ASSERT_FALSE(root_.RemoveAll("tree"));
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_TRUE(fs::exists(base_ / "keep/kept.txt"));
  EXPECT_FALSE(root_.RemoveAll("tree"));  // missing is fine
  // A link as the name itself is removed as a link; one on the way is refused.
  fs::create_directory_symlink(base_ / "keep", dir_ / "l");
  EXPECT_TRUE(errs::Is(root_.RemoveAll("l/kept.txt"), ErrSymlink));
  ASSERT_FALSE(root_.RemoveAll("l"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "l"));
  EXPECT_TRUE(fs::exists(base_ / "keep/kept.txt"));
  EXPECT_TRUE(errs::Is(root_.RemoveAll("../keep"), ErrUnsafePath));
  EXPECT_TRUE(errs::Is(root_.RemoveAll("."), ErrUnsafePath));
}

}  // namespace
}  // namespace vantor::rootfs
