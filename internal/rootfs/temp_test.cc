// Temporary files and the sweep of those that killed writers left.
#include <poll.h>
#include <sched.h>
#include <sys/file.h>

#include "internal/rootfs/files_test.h"

#include "internal/iox/scope.h"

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

// The files of a batch ("<lock>.<serial>") go by the lock file their name begins with: kept
// while a writer holds it, whatever their age and wherever their writer runs; removed with
// it once nobody holds it and the writer is gone, or when it is gone itself. An unheld lock
// of a writer that lives is left for an hour, as a single temporary is.
TEST_P(RootfsTest, LeftoverFilesOfBatchesGoByTheirLock) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  pid_t unseen = 0;  // a writer in another pid namespace: no process here has its pid
  std::ifstream("/proc/sys/kernel/pid_max") >> unseen;
  ASSERT_GT(unseen, 0);
  ++unseen;
  auto lock = [](pid_t pid, char c) { return ".vantor-tmp-" + std::to_string(pid) + "-" + std::string(32, c); };
  const std::string dead = lock(gone, 'a'), held = lock(unseen, 'b'), lost = lock(gone, 'c'),
                    idle = lock(::getppid(), 'd');
  const std::vector<std::string> removed = {dead, dead + ".0", dead + ".1f", lost + ".5"};
  const std::vector<std::string> kept = {held, held + ".0", idle, idle + ".0",
                                         // only alike: no serial, a serial that is no hex number, no pid
                                         lock(gone, 'e') + ".", lock(gone, 'e') + ".x1",
                                         ".vantor-tmp-" + std::string(32, 'f') + ".1"};
  fs::create_directories(dir_ / "d");
  for (const auto* names : {&removed, &kept}) {
    for (const std::string& name : *names) spit(dir_ / "d" / name, "x");
  }
  const struct timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  for (const std::string& name : {held, held + ".0"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "d" / name).c_str(), two_hours_ago, 0), 0);
  }
  iox::UniqueFd holder(::open((dir_ / "d" / held).c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

  ASSERT_FALSE(root_.AtomicWrite("d/new", "content", 0644));
  std::vector<std::string> expected = kept;
  expected.push_back("new");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(dir_ / "d"), expected);
  iox::UniqueFd probe(::open((dir_ / "d" / held).c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NE(::flock(probe.get(), LOCK_EX | LOCK_NB), 0) << "the holder lost its lock";
}

// A writer in another pid namespace shares the directory but not the pids: the pid in its
// temporaries' names is no process here. Its temporaries are kept by the locks it holds, for
// the file it is writing as for the closed files of a batch, and the sweep's probe leaves them
// and their locks as they were; only what no writer holds goes by the pid and age rule.
TEST_P(RootfsTest, TemporariesOfLiveWritersInAnotherPidNamespaceAreKept) {
  // A pid no process can have.
  pid_t unseen = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> unseen;
  ASSERT_GT(unseen, 0);
  ++unseen;
  const std::string own = ".vantor-tmp-" + std::to_string(::getpid()) + "-";
  const std::string elsewhere = ".vantor-tmp-" + std::to_string(unseen) + "-";
  const std::string live = ".vantor-tmp-" + std::to_string(::getppid()) + "-";
  fs::create_directories(dir_ / "d");
  const struct timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};

  // Writers the test stands in for, holding their temporaries locked: one writing now, one
  // idle for two hours. And what writers that are gone left: nobody holds them.
  const std::string writing = elsewhere + std::string(32, 'a'), idle = live + std::string(32, 'b');
  const std::string dead = elsewhere + std::string(32, 'c'), stale = live + std::string(32, 'd');
  std::vector<iox::UniqueFd> holders;
  for (const std::string& name : {writing, idle, dead, stale}) {
    spit(dir_ / "d" / name, "partial");
    if (name == idle || name == stale) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "d" / name).c_str(), two_hours_ago, 0), 0);
    }
    if (name == writing || name == idle) {
      holders.emplace_back(::open((dir_ / "d" / name).c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_EQ(::flock(holders.back().get(), LOCK_EX | LOCK_NB), 0);
    }
  }
  // Writers of this package seen from the other namespace: a batch whose temporaries are
  // closed until its commit, and an atomic file being written, their temporaries under the
  // pid they would carry there.
  BatchWrite batch(root_);
  ASSERT_FALSE(batch.Write("d/one", "1", 0644));
  ASSERT_FALSE(batch.Write("d/two", "2", 0644));
  auto single = root_.CreateAtomic("d/three", 0644);
  ASSERT_TRUE(single.ok()) << single.error().Message();
  ASSERT_FALSE(single->Write("3"));
  std::vector<std::string> theirs;
  for (const std::string& name : listing(dir_ / "d")) {
    if (name.rfind(own, 0) != 0) continue;
    theirs.push_back(elsewhere + name.substr(own.size()));
    fs::rename(dir_ / "d" / name, dir_ / "d" / theirs.back());
  }
  ASSERT_EQ(theirs.size(), 4u);  // the batch's two files and its lock, the atomic file's

  // Another run writes into the directory, clearing it of leftovers first.
  auto other = Open(dir_.string());
  ASSERT_TRUE(other.ok());
  ASSERT_FALSE(other->AtomicWrite("d/new", "n", 0644));
  std::vector<std::string> kept = theirs;
  kept.insert(kept.end(), {writing, idle, "new"});
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(listing(dir_ / "d"), kept);
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "d" / writing).string()), "partial");
  iox::UniqueFd probe(::open((dir_ / "d" / writing).c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NE(::flock(probe.get(), LOCK_EX | LOCK_NB), 0) << "the holder lost its lock";

  // Their writers finish as if nothing happened.
  for (const std::string& name : theirs) {
    fs::rename(dir_ / "d" / name, dir_ / "d" / (own + name.substr(elsewhere.size())));
  }
  ASSERT_FALSE(batch.Commit());
  ASSERT_FALSE(single->Commit());
  for (const auto& [name, content] : {std::pair{"one", "1"}, {"two", "2"}, {"three", "3"}}) {
    EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "d" / name).string()), content) << name;
  }
}

// The same with a real pid namespace, where the test may make one: another run sweeps the
// directory again and again from a namespace in which this process's pid is no process,
// while this one writes batch after batch and file after file into it. Nothing is lost.
TEST_P(RootfsTest, SweepsFromAnotherPidNamespaceTakeNothingFromLiveWriters) {
  fs::create_directories(dir_ / "d");
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  pid_t sweeper = ::fork();
  if (sweeper == 0) {
    ::close(stop[1]);
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(97);
    pid_t inner = ::fork();  // the first process of the new namespace
    if (inner == 0) {
      for (struct pollfd p = {stop[0], POLLIN, 0}; ::poll(&p, 1, 0) == 0;) {
        auto other = Open(dir_.string());  // a fresh root sweeps the directory once
        if (!other.ok() || other->AtomicWrite("d/sweeper", "s", 0644)) ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(inner, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  ::close(stop[0]);
  ASSERT_GT(sweeper, 0);
  // Stopped and waited for on every way out of the test.
  int status = -1;
  auto finish = [&] {
    if (stop[1] < 0) return;
    ::close(std::exchange(stop[1], -1));
    ::waitpid(sweeper, &status, 0);
  };
  iox::ScopeExit stopped(finish);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  int rounds = 0;
  for (; std::chrono::steady_clock::now() < until; ++rounds) {
    BatchWrite batch(root_);
    for (int i = 0; i < 20; ++i) {
      ASSERT_FALSE(batch.Write("d/batch" + std::to_string(i), std::to_string(rounds), 0644)) << rounds;
    }
    auto single = root_.CreateAtomic("d/single", 0644);
    ASSERT_TRUE(single.ok()) << single.error().Message();
    ASSERT_FALSE(single->Write(std::to_string(rounds)));
    ASSERT_FALSE(root_.AtomicWrite("d/direct", std::to_string(rounds), 0644)) << rounds;
    ASSERT_FALSE(batch.Commit()) << rounds;
    ASSERT_FALSE(single->Commit()) << rounds;
  }
  finish();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 97) GTEST_SKIP() << "no pid namespace for this test";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "d/batch19").string()), std::to_string(rounds - 1));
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
