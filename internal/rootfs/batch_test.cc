// Batch writes.
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>

#include <cstdlib>

#include "internal/rootfs/files_test.h"

#include "internal/iox/scope.h"
#include "testsupport/sanitized.h"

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
    ASSERT_EQ(temps.size(), 4u);  // b, the two temporaries and the link to the batch's lock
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

// The mappings of the process's address space, one a line.
size_t mappings() {
  std::ifstream maps("/proc/self/maps");
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n'));
}

// Under the address sanitizer, whose allocator maps memory of its own as the names and
// buffers come and go, the mappings of the process say nothing of the batch's.
constexpr const char* kMappingsUnbounded =
    "mappings not bounded: the address sanitizer's allocator maps memory of its own as the batch grows";

// Writes files [from, to) of names into batch, each with its name as content, and checks
// after every step of them that the process holds no more descriptors and mappings than
// before (a few mappings may be the allocator's, for the names); the mappings not under the
// address sanitizer.
void writeHoldingNothingPerFile(BatchWrite& batch, const std::vector<std::string>& names, size_t from, size_t to,
                                size_t step) {
  const size_t fds = openDescriptors(), maps = mappings();
  for (size_t i = from; i < to; ++i) {
    ASSERT_FALSE(batch.Write(names[i], names[i], 0644)) << i;
    if ((i + 1 - from) % step == 0) {
      ASSERT_LE(openDescriptors(), fds) << i;
      if (!testsupport::kSanitized) {
        ASSERT_LE(mappings(), maps + 8) << i;
      }
    }
  }
}

// "d<i % dirs>/<i>" for i below count.
std::vector<std::string> spreadNames(size_t count, size_t dirs) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back("d" + std::to_string(i % dirs) + "/" + std::to_string(i));
  return names;
}

// Every destination directory holds its files and no temporary.
void expectWholeAndClean(const fs::path& dir, const std::vector<std::string>& names, size_t dirs) {
  for (size_t d = 0; d < dirs; ++d) {
    const std::vector<std::string> entries = listing(dir / ("d" + std::to_string(d)));
    EXPECT_EQ(entries.size(), (names.size() + dirs - 1 - d) / dirs) << d;
    for (const std::string& name : entries) ASSERT_THAT(name, ::testing::Not(StartsWith(".vantor-tmp-")));
  }
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir / names.back()).string()), names.back());
}

// A batch holds no descriptor and no mapping per file: after its first files, a thousand more
// leave both counts where they were.
TEST_P(RootfsTest, BatchWriteHoldsNoDescriptorOrMappingPerFile) {
  const std::vector<std::string> names = spreadNames(1200, 7);
  BatchWrite batch(root_);
  for (size_t i = 0; i < 200; ++i) ASSERT_FALSE(batch.Write(names[i], names[i], 0644));
  writeHoldingNothingPerFile(batch, names, 200, names.size(), 250);
  ASSERT_FALSE(batch.Commit());
  expectWholeAndClean(dir_, names, 7);
  if (testsupport::kSanitized) GTEST_SKIP() << kMappingsUnbounded;
}

// A batch of more files than a process may have mappings (65,530 by default) works. Run on
// a memory filesystem, where it takes seconds (on a disk that discards freed blocks, making
// and removing this many files takes minutes).
TEST(RootfsBatchTest, BatchOfMoreFilesThanAProcessMayHaveMappings) {
  struct statfs sfs {};
  if (::statfs("/dev/shm", &sfs) != 0 || sfs.f_type != TMPFS_MAGIC || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no memory filesystem at /dev/shm";
  }
  std::string tmpl = "/dev/shm/rootfs-batch-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  iox::ScopeExit cleanup([&] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  });
  auto root = Open(dir.string());
  ASSERT_TRUE(root.ok()) << root.error().Message();
  const std::vector<std::string> names = spreadNames(70000, 7);
  {
    BatchWrite batch(*root);
    for (size_t i = 0; i < 1000; ++i) ASSERT_FALSE(batch.Write(names[i], names[i], 0644));
    writeHoldingNothingPerFile(batch, names, 1000, names.size(), 10000);
    EXPECT_EQ(batch.Pending(), names.size());
    ASSERT_FALSE(batch.Commit());
  }
  expectWholeAndClean(dir, names, 7);
  EXPECT_FALSE(root->Close());
  if (testsupport::kSanitized) GTEST_SKIP() << kMappingsUnbounded;
}

// Runs fn in a forked child and gives what it returned, or how the child ended.
std::string inChild(const std::function<std::string()>& fn) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string text;
    try {
      text = fn();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();  // not the test runner's to catch in the child
    }
    for (size_t off = 0; off < text.size();) {
      ssize_t n = ::write(out[1], text.data() + off, text.size() - off);
      if (n <= 0) ::_exit(1);
      off += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status);
  return text;
}

// The entries of dir that are temporaries of this package, one a line.
std::string temporariesIn(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".vantor-tmp-", 0) == 0) out += name + "\n";
  }
  return out;
}

// Where the process runs out of descriptors, memory or disk space, the file being written
// fails with a failure that names the resource and the file, never with an exception; the
// batch, given up, leaves no temporary file.
TEST_P(RootfsTest, BatchWriteOutOfAResourceNamesItAndTheFileAndLeavesNoTemporary) {
  // Writes files into a batch until one fails or limit are written; gives the failure's
  // text and, once the batch is given up, the temporaries left. exhaust runs after the first
  // files and before the rest; restore undoes it once the batch is given up.
  auto writeUntilFailure = [](const Root& root, size_t limit, size_t size, const std::function<bool()>& exhaust,
                              const std::function<void()>& restore) -> std::string {
    std::vector<std::string> names;
    for (size_t i = 0; i < limit; ++i) names.push_back("d/" + std::string(200, 'n') + std::to_string(i));
    const std::string content(size, 'c');
    errs::Error err;
    {
      BatchWrite batch(root);
      for (size_t i = 0; i < 3 && !err; ++i) err = batch.Write(names[i], content, 0644);
      if (err) return "failed early: " + err.Message();
      if (!exhaust()) return "skip";
      for (size_t i = 3; i < limit && !err; ++i) err = batch.Write(names[i], content, 0644);
    }  // given up while the resource is still exhausted
    restore();
    if (!err) return "no failure";
    return err.Message() + "\n" + temporariesIn(root.Path());
  };
  struct rlimit saved {};
  const std::string first = "write rooted destination \"d/" + std::string(200, 'n');
  {
    SCOPED_TRACE("descriptors");
    const std::string text = inChild([&] {
      return writeUntilFailure(
          root_, 10, 1,
          [&] {
            // The lowest free descriptor is past the limit: nothing more can be opened.
            const int lowest = ::dup(0);
            ::close(lowest);
            ::getrlimit(RLIMIT_NOFILE, &saved);
            struct rlimit tight = saved;
            tight.rlim_cur = static_cast<rlim_t>(lowest);
            return ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
          },
          [&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    });
    EXPECT_THAT(text, StartsWith(first + "3\": create rooted temporary file: open d/.vantor-tmp-"));
    EXPECT_THAT(text, ::testing::EndsWith(": too many open files\n"));
  }
  // The address sanitizer reserves its shadow memory and allocator space up front and fails
  // an allocation past a cap on the address space by stopping the process, not by a failure
  // the code could report: the case is not run there.
  if (!testsupport::kSanitized) {
    SCOPED_TRACE("memory");
    // The address space is capped where it stands and what is left is taken, but for a little
    // room for small allocations: a file's write then finds no memory for its copy buffer.
    void* hog = nullptr;
    const std::string text = inChild([&] {
      return writeUntilFailure(
          root_, 10, 1,
          [&] {
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            ::getrlimit(RLIMIT_AS, &saved);
            struct rlimit tight = saved;
            tight.rlim_cur = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + (1 << 20));
            if (::setrlimit(RLIMIT_AS, &tight) != 0) return false;
            while (void* block = std::malloc(1024)) {
              *static_cast<void**>(block) = hog;
              hog = block;
            }
            for (int i = 0; i < 64 && hog; ++i) {
              void* next = *static_cast<void**>(hog);
              std::free(hog);
              hog = next;
            }
            return true;
          },
          [&] {
            while (hog) {
              void* next = *static_cast<void**>(hog);
              std::free(hog);
              hog = next;
            }
            ::setrlimit(RLIMIT_AS, &saved);
          });
    });
    EXPECT_THAT(text, StartsWith(first));
    EXPECT_THAT(text, ::testing::EndsWith(": cannot allocate memory\n"));
  }
  {
    SCOPED_TRACE("disk space");
    // A small memory filesystem mounted where only this child sees it, where the test may.
    fs::create_directories(dir_ / "small");
    const std::string text = inChild([&]() -> std::string {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", (dir_ / "small").c_str(), "tmpfs", 0, "size=4m") != 0) {
        return "skip";
      }
      auto small = Open((dir_ / "small").string());
      if (!small.ok()) return small.error().Message();
      return writeUntilFailure(
          *small, 100, 1 << 20, [] { return true; }, [] {});
    });
    if (text == "skip") GTEST_SKIP() << "no mount namespace for the disk space case";
    EXPECT_THAT(text, StartsWith(first));
    EXPECT_THAT(text, HasSubstr(": write rooted temporary file: write d/.vantor-tmp-"));
    EXPECT_THAT(text, ::testing::EndsWith(": no space left on device\n"));
  }
  if (testsupport::kSanitized) GTEST_SKIP() << "the memory case not run: the address sanitizer stops the process "
                                               "when memory runs out";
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

// A whole commit puts every file in place and removes every name given, or, when one step
// fails, puts everything back: the old files, the removed ones, and no temporary left.
TEST_P(RootfsTest, BatchCommitWholeIsOneChange) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    fs::remove_all(dir_ / "s");
    fs::create_directories(dir_ / "s");
    fs::create_directories(dir_ / "other");
    spit(dir_ / "s/a.png", "old a");
    spit(dir_ / "s/A.PNG", "stale");
    spit(dir_ / "other/gone", "stale too");
    BatchWrite batch(root_);
    ASSERT_FALSE(batch.Write("s/a.png", "new a", 0644));
    ASSERT_FALSE(batch.Write("s/b.png", "new b", 0644));
    ASSERT_FALSE(batch.Write("s/c.png", "new c", 0644));
    ASSERT_FALSE(batch.Remove("s/A.PNG"));
    ASSERT_FALSE(batch.Remove("other/gone"));
    // A directory that takes c.png's name after it was written stops the change half-way.
    if (fail) fs::create_directories(dir_ / "s/c.png/inside");
    errs::Error err = batch.CommitWhole();
    if (!fail) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(listing(dir_ / "s"), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
      EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "s/a.png").string()), "new a");
      EXPECT_EQ(listing(dir_ / "other"), std::vector<std::string>{});
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "destination \"s/c.png\" is a directory");
    EXPECT_EQ(listing(dir_ / "s"), (std::vector<std::string>{"A.PNG", "a.png", "c.png"}));
    EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "s/a.png").string()), "old a");
    EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "s/A.PNG").string()), "stale");
    EXPECT_EQ(listing(dir_ / "other"), std::vector<std::string>{"gone"});
  }
}

TEST_P(RootfsTest, BatchRemoveTakesOnlyRegularFiles) {
  fs::create_directories(dir_ / "d");
  spit(dir_ / "d/f", "x");
  fs::create_symlink("f", dir_ / "d/link");
  BatchWrite batch(root_);
  EXPECT_THAT(batch.Remove("d/link").Message(), StartsWith("refusing to follow symlink: d/link"));
  EXPECT_THAT(batch.Remove("d").Message(), HasSubstr("not a regular file"));
  EXPECT_TRUE(errs::Is(batch.Remove("d/missing"), errs::ErrNotExist));
  ASSERT_FALSE(batch.Remove("d/f"));
  ASSERT_FALSE(batch.Commit());
  EXPECT_EQ(listing(dir_ / "d"), std::vector<std::string>{"link"});
}

// What a write into a directory would meet, without writing: links on the way, a file where
// a directory goes, a directory that takes no new entry.
TEST_P(RootfsTest, CheckCreateInMeetsWhatTheWriteMeets) {
  spit(dir_ / "file", "x");
  fs::create_directories(dir_ / "real/sub");
  fs::create_directory_symlink("real", dir_ / "link");
  EXPECT_FALSE(root_.CheckCreateIn("real/sub"));
  EXPECT_FALSE(root_.CheckCreateIn("real/new/deeper"));
  EXPECT_FALSE(root_.CheckCreateIn("."));
  EXPECT_EQ(root_.CheckCreateIn("link/sub").Message(), "refusing to follow symlink: link");
  EXPECT_EQ(root_.CheckCreateIn("file").Message(), "create rooted directory \"file\": mkdir file: not a directory");
  EXPECT_FALSE(root_.CheckCreateIn("file/x").Message().empty());
  BatchWrite batch(root_);
  EXPECT_FALSE(batch.Write("file/x", "x", 0644).Message().empty());
}

TEST_P(RootfsTest, CheckCreateInMeetsADirectoryThatTakesNoNewEntry) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  fs::create_directories(dir_ / "real/sub");
  fs::permissions(dir_ / "real/sub", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THAT(root_.CheckCreateIn("real/sub").Message(), HasSubstr("permission denied"));
  EXPECT_THAT(root_.CheckCreateIn("real/sub/new").Message(), HasSubstr("permission denied"));
  fs::permissions(dir_ / "real/sub", fs::perms::owner_all);
}

}  // namespace
}  // namespace vantor::rootfs
