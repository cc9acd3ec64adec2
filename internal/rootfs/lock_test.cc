// File locks below a root.
#include "internal/rootfs/files_test.h"

namespace vantor::rootfs {
namespace {

TEST_P(RootfsTest, TryLockExcludesOtherOpensUntilTheHolderGoes) {
  umaskGuard mask(022);
  auto held = root_.TryLock("state/r.json.lock", 0600);
  ASSERT_TRUE(held.ok()) << held.error().Message();
  EXPECT_TRUE(held->Held());
  EXPECT_EQ(permOf(dir_ / "state/r.json.lock"), 0600u);
  EXPECT_EQ(permOf(dir_ / "state"), 0755u);

  // A second open of the file, in this process as in another, does not get it.
  errs::Error busy = root_.TryLock("state/r.json.lock", 0600).error();
  EXPECT_TRUE(errs::Is(busy, ErrLocked));
  EXPECT_EQ(busy.Message(), "file is locked: state/r.json.lock");
  EXPECT_EQ(runForked([&] { return errs::Is(root_.TryLock("state/r.json.lock", 0600).error(), ErrLocked) ? 0 : 1; }),
            0);
  ASSERT_FALSE(held->Unlock());
  EXPECT_FALSE(held->Held());
  EXPECT_TRUE(root_.TryLock("state/r.json.lock", 0600).ok());

  // A holder killed outright leaves nothing that blocks the next one.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = root_.TryLock("state/r.json.lock", 0600);
    char c = lock.ok() ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, '1');
  EXPECT_TRUE(errs::Is(root_.TryLock("state/r.json.lock", 0600).error(), ErrLocked));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(root_.TryLock("state/r.json.lock", 0600).ok());

  // Links and anything but a regular file are refused before anything is opened.
  spit(base_ / "victim", "keep");
  ::chmod((base_ / "victim").c_str(), 0644);
  fs::create_symlink(base_ / "victim", dir_ / "link.lock");
  EXPECT_EQ(root_.TryLock("link.lock", 0600).error().Message(), "refusing to follow symlink: link.lock");
  EXPECT_EQ(permOf(base_ / "victim"), 0644u);
  ASSERT_EQ(::mkfifo((dir_ / "pipe.lock").c_str(), 0600), 0);
  EXPECT_EQ(root_.TryLock("pipe.lock", 0600).error().Message(), "rooted lock file \"pipe.lock\" is not a regular file");

  // The path-level form creates the missing directories with their mode.
  auto at_path = TryLockFile((base_ / "p/q/x.lock").string(), 0600, 0700);
  ASSERT_TRUE(at_path.ok()) << at_path.error().Message();
  EXPECT_EQ(permOf(base_ / "p/q"), 0700u);
  EXPECT_TRUE(errs::Is(TryLockFile((base_ / "p/q/x.lock").string(), 0600, 0700).error(), ErrLocked));
}

TEST_P(RootfsTest, OpenLockedExcludesOthersAndNoticesReplacement) {
  umaskGuard mask(077);
  auto held = root_.OpenLocked("x.lock", 0600, /*create=*/true);
  ASSERT_TRUE(held.ok()) << held.error().Message();
  EXPECT_EQ(permOf(dir_ / "x.lock"), 0600u);
  ASSERT_FALSE(held->Replace("pid=1\n"));
  EXPECT_EQ(*held->Read(), "pid=1\n");
  EXPECT_TRUE(errs::Is(root_.OpenLocked("x.lock", 0600, true).error(), errs::ErrExist));
  EXPECT_TRUE(errs::Is(root_.OpenLocked("x.lock", 0600, false).error(), ErrLocked));
  ASSERT_FALSE(held->Unlock());
  auto taken = root_.OpenLocked("x.lock", 0600, false);
  ASSERT_TRUE(taken.ok()) << taken.error().Message();
  ASSERT_FALSE(taken->Unlock());

  fs::create_symlink(dir_ / "x.lock", dir_ / "y.lock");
  EXPECT_TRUE(errs::Is(root_.OpenLocked("y.lock", 0600, false).error(), ErrSymlink));
}

}  // namespace
}  // namespace vantor::rootfs
