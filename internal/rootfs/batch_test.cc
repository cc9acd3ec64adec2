// Batch writes.
#include "internal/rootfs/files_test.h"

namespace vantor::rootfs {
namespace {

TEST_P(RootfsTest, BatchWriteReplacesEverythingOnlyAtCommit) {
  umaskGuard mask(077);
  spit(dir_ / "keep.txt", "old");
  const std::vector<std::string> names = {"keep.txt", "a/one.png", "a/two.png", "a/b/three.txt", "c/four"};
  {
    BatchWrite batch(root_);
    for (const std::string& name : names) {
      const std::string content = contentOf(name);
      StringReader reader(content);
      WriteCount wc = batch.WriteFrom(name, &reader, 0644);
      ASSERT_FALSE(wc.err) << wc.err.Message();
      EXPECT_EQ(wc.written, static_cast<int64_t>(content.size()));
    }
    EXPECT_EQ(batch.Pending(), names.size());
    // Until the commit, readers see the old files and no new name.
    EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "keep.txt").string()), "old");
    EXPECT_FALSE(fs::exists(dir_ / "a/one.png"));
    auto temps = listing(dir_ / "a");
    ASSERT_EQ(temps.size(), 3u);  // b and the two temporaries
    EXPECT_THAT(temps[0], StartsWith(".vantor-tmp-" + std::to_string(::getpid()) + "-"));

    ASSERT_FALSE(batch.Commit());
    EXPECT_EQ(batch.Pending(), 0u);
    EXPECT_EQ(batch.Commit().Message(), "batch write is already finished");
    EXPECT_EQ(batch.Write("late", "x", 0644).Message(), "batch write is already finished");
  }
  for (const std::string& name : names) {
    EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / name).string()), contentOf(name)) << name;
    EXPECT_EQ(permOf(dir_ / name), 0644u) << name;
  }
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"a", "c", "keep.txt"}));
  EXPECT_EQ(listing(dir_ / "a"), (std::vector<std::string>{"b", "one.png", "two.png"}));
  EXPECT_FALSE(fs::exists(dir_ / "late"));
}

TEST_P(RootfsTest, BatchWriteWithoutCommitLeavesNothing) {
  spit(dir_ / "f", "old");
  {
    BatchWrite batch(root_);
    ASSERT_FALSE(batch.Write("f", "new", 0644));
    ASSERT_FALSE(batch.Write("d/g", "new", 0644));
    batch.Discard();
    EXPECT_FALSE(batch.Commit().Message().empty());
  }
  {
    BatchWrite batch(root_);
    ASSERT_FALSE(batch.Write("f", "newer", 0644));
  }  // destroyed uncommitted
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "f").string()), "old");
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"d", "f"}));
  EXPECT_EQ(listing(dir_ / "d"), std::vector<std::string>{});
}

TEST_P(RootfsTest, BatchWriteFailuresTouchOnlyTheirOwnFile) {
  BatchWrite batch(root_);
  struct failing : Reader {
    errs::Result<size_t> Read(char*, size_t) override { return errs::New("boom"); }
  } bad;
  EXPECT_EQ(batch.WriteFrom("bad", &bad, 0644).err.Message(), "write rooted temporary file: boom");
  fs::create_directories(dir_ / "dir");
  EXPECT_EQ(batch.Write("dir", "x", 0644).Message(), "destination \"dir\" is a directory");
  EXPECT_EQ(batch.Write("x", "x", 01644).Message(), "invalid file mode 1644");
  EXPECT_EQ(batch.WriteFrom("x", nullptr, 0644).err.Message(), "source reader is required");
  ASSERT_FALSE(batch.Write("good", "fine", 0600));
  ASSERT_FALSE(batch.Write("later-a-directory", "lost", 0600));
  // A destination that became a directory meanwhile stays as it is; the rest is put in place.
  fs::create_directories(dir_ / "later-a-directory/inside");
  errs::Error err = batch.Commit();
  EXPECT_THAT(err.Message(), StartsWith("replace rooted destination \"later-a-directory\": rename "));
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "good").string()), "fine");
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"dir", "good", "later-a-directory"}));
}

TEST_P(RootfsTest, BatchWriteHoldsFewFilesOpenAndNamesRepeatInOrder) {
  BatchWrite batch(root_);
  const size_t before = openDescriptors();
  size_t most = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_FALSE(batch.Write("d" + std::to_string(i % 7) + "/f" + std::to_string(i), std::to_string(i), 0644));
    most = std::max(most, openDescriptors());
  }
  ASSERT_FALSE(batch.Write("d0/f0", "last", 0644));  // written twice: the later content wins
  EXPECT_LE(most, before + 40);
  const uint64_t flushes = DirectoryFlushesForTesting();
  ASSERT_FALSE(batch.Commit());
  EXPECT_EQ(DirectoryFlushesForTesting() - flushes, 7u);  // each directory once
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "d0/f0").string()), "last");
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "d5/f299").string()), "299");
  EXPECT_EQ(listing(dir_ / "d3").size(), 43u);
  EXPECT_LE(openDescriptors(), before);
}

// A batch keeps a directory's handle between the files written into it. A directory moved
// away and replaced meanwhile, by a link that leads out of the root or by another directory,
// must neither let a file escape nor receive one by its old name: those files fail at the
// commit (or at their write, once the batch let the handle go), the others are put in place.
TEST_P(RootfsTest, BatchWriteIntoADirectoryReplacedMeanwhileLetsNothingEscape) {
  struct Case {
    std::string what;
    bool link;      // replaced by a link out of the root, else by a new directory
    bool released;  // the batch wrote into many other directories meanwhile
    std::string write_err, commit_err;
  };
  const std::string replaced = "replace rooted destination \"a/one\": directory \"a\" was replaced during the write";
  const std::vector<Case> cases = {
      {"link, handle kept", true, false, "", "replace rooted destination \"a/one\": refusing to follow symlink: a"},
      {"link, handle let go", true, true, "refusing to follow symlink: a",
       "replace rooted destination \"a/one\": refusing to follow symlink: a"},
      {"directory, handle kept", false, false, "", replaced},
      {"directory, handle let go", false, true,
       "inspect destination \"a/two\": directory \"a\" was replaced during the write", replaced},
  };
  fs::create_directories(base_ / "outside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a", "a.moved", "others", "keep"}) fs::remove_all(dir_ / name);
    BatchWrite batch(root_);
    ASSERT_FALSE(batch.Write("a/one", "1", 0644));
    ASSERT_FALSE(batch.Write("keep/x", "x", 0644));
    if (c.released) {
      for (int i = 0; i < 40; ++i) ASSERT_FALSE(batch.Write("others/" + std::to_string(i) + "/f", "f", 0644));
    }
    fs::rename(dir_ / "a", dir_ / "a.moved");
    if (c.link) {
      fs::create_directory_symlink(base_ / "outside", dir_ / "a");
    } else {
      fs::create_directories(dir_ / "a");
    }
    EXPECT_EQ(batch.Write("a/two", "2", 0644).Message(), c.write_err);
    EXPECT_EQ(batch.Commit().Message(), c.commit_err);

    EXPECT_EQ(listing(base_ / "outside"), std::vector<std::string>{});
    if (!c.link) {
      EXPECT_EQ(listing(dir_ / "a"), std::vector<std::string>{});
    }
    EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "keep/x").string()), "x");
    // No file took its name in the moved directory. Its temporaries are removed while the
    // batch holds its handle; one let go leaves them to the sweep of a later writer.
    for (const std::string& name : listing(dir_ / "a.moved")) {
      EXPECT_TRUE(c.released) << name;
      EXPECT_THAT(name, StartsWith(".vantor-tmp-"));
    }
    fs::remove(dir_ / "a");
  }
}

}  // namespace
}  // namespace vantor::rootfs
