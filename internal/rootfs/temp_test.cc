// Temporary files and the sweep of those that killed writers left.
#include "internal/rootfs/files_test.h"

namespace vantor::rootfs {
namespace {

TEST_P(RootfsTest, LeftoverTemporariesOfGoneWritersAreRemovedBeforeTheNextWrite) {
  // A pid that no process has now: a child's, once it has ended and been reaped.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string hex(32, 'a');
  const std::string dead = ".vantor-tmp-" + std::to_string(gone) + "-" + hex;
  const std::string live = ".vantor-tmp-" + std::to_string(::getppid()) + "-" + hex;
  const std::string old_form = ".vantor-tmp-" + std::string(32, 'b');
  const std::string fresh_old_form = ".vantor-tmp-" + std::string(32, 'c');
  const std::string stale_live = ".vantor-tmp-" + std::to_string(::getppid()) + "-" + std::string(32, 'd');
  fs::create_directories(dir_ / "d");
  for (const std::string& name : {dead, live, old_form, fresh_old_form, stale_live}) spit(dir_ / "d" / name, "x");
  // Not modified for two hours.
  const struct timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  for (const std::string& name : {old_form, stale_live}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "d" / name).c_str(), two_hours_ago, 0), 0);
  }
  // Names that only look alike, and what is not a regular file, are not this package's.
  fs::create_directories(dir_ / "d" / (".vantor-tmp-" + std::to_string(gone) + "-" + std::string(32, 'e')));
  spit(dir_ / "d" / (".vantor-tmp-" + std::to_string(gone) + "-x"), "x");
  spit(dir_ / "d/.vantor-tmp-mine", "x");

  ASSERT_FALSE(root_.AtomicWrite("d/new", "content", 0644));
  std::vector<std::string> kept = {".vantor-tmp-" + std::to_string(gone) + "-" + std::string(32, 'e'),
                                   ".vantor-tmp-" + std::to_string(gone) + "-x",
                                   live,
                                   fresh_old_form,
                                   ".vantor-tmp-mine",
                                   "new"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(listing(dir_ / "d"), kept);
}

// A batch writer killed outright at any point leaves every destination either missing or
// whole, and the next write into the directory finds no temporary file left.
TEST_P(RootfsTest, BatchWriteKilledAnywhereLeavesWholeFilesAndNextRunClearsTemporaries) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("out/" + std::to_string(i % 3) + "/f" + std::to_string(i));
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 6; ++round) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) {  // batch after batch, until killed
        BatchWrite batch(root_);
        for (const std::string& name : names) {
          if (batch.Write(name, contentOf(name), 0644)) ::_exit(2);
        }
        if (batch.Commit()) ::_exit(3);
      }
    }
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 120)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
    for (const std::string& name : names) {
      if (!fs::exists(dir_ / name)) continue;
      EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / name).string()), contentOf(name)) << name << " round " << round;
    }
  }
  // The next run, a fresh root as a new process has, writes into every directory once.
  auto next = Open(dir_.string());
  ASSERT_TRUE(next.ok());
  BatchWrite batch(*next);
  for (int d = 0; d < 3; ++d) ASSERT_FALSE(batch.Write("out/" + std::to_string(d) + "/next", "n", 0644));
  ASSERT_FALSE(batch.Commit());
  for (int d = 0; d < 3; ++d) {
    for (const std::string& name : listing(dir_ / "out" / std::to_string(d))) {
      EXPECT_THAT(name, ::testing::Not(StartsWith(".vantor-tmp-"))) << d;
    }
  }
}

}  // namespace
}  // namespace vantor::rootfs
