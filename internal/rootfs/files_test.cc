#include "internal/rootfs/files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/iox/file.h"
#include "internal/rootfs/resolve.h"
#include "testsupport/scoped.h"

namespace vantor::rootfs {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

enum class Strategy { kOpenat2, kWalk };

void spit(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

mode_t permOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Names in dir, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class umaskGuard {
 public:
  explicit umaskGuard(mode_t m) : old_(::umask(m)) {}
  ~umaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// Runs fn in a forked child and returns its exit status (-1 when a signal ended it).
int runForked(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs fn in a forked child; when the test runs as root the child first becomes the
// unprivileged user 65534, so permission checks apply. Returns fn's exit status.
int runUnprivileged(const std::function<int()>& fn) {
  return runForked([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return 98;
    }
    return fn();
  });
}

// A reader that yields its text, then fails.
class failingReader : public Reader {
 public:
  explicit failingReader(std::string first) : first_(std::move(first)) {}
  errs::Result<size_t> Read(char* buf, size_t n) override {
    if (first_.empty()) return errs::New("connection reset");
    size_t k = std::min(n, first_.size());
    std::copy_n(first_.data(), k, buf);
    first_.erase(0, k);
    return k;
  }

 private:
  std::string first_;
};

// Every test runs twice: with the kernel's confined lookup and with the per-element walk.
class RootfsTest : public ::testing::TestWithParam<Strategy> {
 protected:
  void SetUp() override {
    if (GetParam() == Strategy::kOpenat2 && !Openat2Supported()) GTEST_SKIP() << "kernel offers no openat2";
    ForceComponentWalkForTesting(GetParam() == Strategy::kWalk);
    std::string tmpl = (fs::temp_directory_path() / "rootfs-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    ::chmod(base_.c_str(), 0755);  // reachable by the unprivileged child
    dir_ = base_ / "root";
    fs::create_directories(dir_);
    auto r = Open(dir_.string());
    ASSERT_TRUE(r.ok()) << r.error().Message();
    root_ = std::move(r).value();
  }
  void TearDown() override {
    ForceComponentWalkForTesting(false);
    EXPECT_FALSE(root_.Close());
    if (!base_.empty()) {
      std::error_code ec;
      // Read-only directories made by a test must not stop the clean-up.
      for (const auto& e : fs::recursive_directory_iterator(base_, ec)) {
        if (e.is_directory(ec) && !e.is_symlink(ec)) {
          fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
      }
      fs::remove_all(base_, ec);
    }
  }

  fs::path base_, dir_;
  Root root_;
};

INSTANTIATE_TEST_SUITE_P(Strategies, RootfsTest, ::testing::Values(Strategy::kOpenat2, Strategy::kWalk),
                         [](const auto& info) { return info.param == Strategy::kOpenat2 ? "Openat2" : "Walk"; });

TEST_P(RootfsTest, UnsafeNamesAreRefused) {
  struct Case {
    std::string name;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "path escapes trusted root: invalid empty path"},
      {" \t ", "path escapes trusted root: invalid empty path"},
      {std::string("a\0b", 3), "path escapes trusted root: invalid empty path"},
      {"/etc/passwd", "path escapes trusted root: absolute path \"/etc/passwd\""},
      {"//srv/x", "path escapes trusted root: absolute path \"//srv/x\""},
      {"\\\\srv\\x", "path escapes trusted root: absolute path \"\\\\\\\\srv\\\\x\""},
      {"a/../b", "path escapes trusted root: parent traversal in \"a/../b\""},
      {"a/..", "path escapes trusted root: parent traversal in \"a/..\""},
      {"..", "path escapes trusted root: parent traversal in \"..\""},
      {"..\\x", "path escapes trusted root: parent traversal in \"..\\\\x\""},
      {"a\\..\\..\\x", "path escapes trusted root: parent traversal in \"a\\\\..\\\\..\\\\x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const errs::Error& err : {root_.AtomicWrite(c.name, "x", 0644), root_.ReadFile(c.name).error(),
                                   root_.MkdirAll(c.name, 0755), root_.Remove(c.name), root_.Lstat(c.name).error()}) {
      EXPECT_EQ(err.Message(), c.want);
      EXPECT_TRUE(errs::Is(err, ErrUnsafePath));
    }
  }
  EXPECT_EQ(listing(dir_), std::vector<std::string>{});

  // "." and redundant elements are cleaned away.
  ASSERT_FALSE(root_.AtomicWrite("a/./b//c/", "data", 0644));
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "a/b/c").string()), "data");
  EXPECT_EQ(*root_.ReadFile("./a/b/c"), "data");
  EXPECT_EQ(root_.AtomicWrite(".", "x", 0644).Message(), "path escapes trusted root: destination must name a file");
  EXPECT_EQ(root_.CreateExclusive("./", "x", 0644).Message(),
            "path escapes trusted root: destination must name a file");
  EXPECT_EQ(root_.Append(".", "x", 0644).Message(), "path escapes trusted root: destination must name a file");
  EXPECT_EQ(root_.OpenRead(".").error().Message(), "path escapes trusted root: source must name a file");
}

TEST_P(RootfsTest, SymlinkAnywhereIsRefused) {
  fs::create_directories(dir_ / "d/e");
  spit(dir_ / "d/e/f.txt", "original");
  fs::create_directory_symlink("d", dir_ / "lnk");            // first element, pointing inside
  fs::create_directory_symlink("e", dir_ / "d/elink");        // middle element
  fs::create_symlink("f.txt", dir_ / "d/e/flink");            // last element
  fs::create_directory_symlink(base_, dir_ / "d/e/outside");  // last element, pointing out

  const std::vector<std::pair<std::string, std::string>> names = {
      {"lnk/e/f.txt", "lnk"}, {"d/elink/f.txt", "d/elink"}, {"d/e/flink", "d/e/flink"}, {"d/e/outside", "d/e/outside"}};
  for (const auto& [name, prefix] : names) {
    SCOPED_TRACE(name);
    for (const errs::Error& err :
         {root_.ReadFile(name).error(), root_.OpenRead(name).error(), root_.ReadDir(name).error(),
          root_.AtomicWrite(name, "evil", 0644), root_.CreateExclusive(name, "evil", 0644),
          root_.Append(name, "evil", 0644), root_.MkdirAll(name + "/sub", 0755), root_.Remove(name),
          root_.Rename(name, "moved"), root_.Rename("d/e/f.txt", name), BatchWrite(root_).Write(name, "evil", 0644)}) {
      EXPECT_EQ(err.Message(), "refusing to follow symlink: " + prefix);
      EXPECT_TRUE(errs::Is(err, ErrSymlink));
    }
  }
  // Lstat reports a link as the last element and refuses one on the way.
  auto info = root_.Lstat("d/e/flink");
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_TRUE(info->IsSymlink());
  EXPECT_EQ(root_.Lstat("lnk/e").error().Message(), "refusing to follow symlink: lnk");

  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "d/e/f.txt").string()), "original");
  EXPECT_EQ(listing(dir_ / "d/e"), (std::vector<std::string>{"f.txt", "flink", "outside"}));
  EXPECT_EQ(listing(base_), (std::vector<std::string>{"root"}));
}

// Links that stay inside the root are followed to a link-free name; any that leaves it, by a
// relative or an absolute target, is refused; a missing target is reported as missing.
TEST_P(RootfsTest, ResolveInsideFollowsOnlyLinksThatStayInside) {
  fs::create_directories(dir_ / "d/e");
  spit(dir_ / "d/e/f.txt", "inside");
  spit(base_ / "secret.txt", "outside");
  fs::create_directory_symlink("d", dir_ / "lnk");
  fs::create_symlink("../e/f.txt", dir_ / "d/e/rel");  // out of e and back in
  fs::create_symlink((dir_ / "d/e/f.txt").string(), dir_ / "abs");
  fs::create_symlink("../secret.txt", dir_ / "up");
  fs::create_symlink((base_ / "secret.txt").string(), dir_ / "d/absout");
  fs::create_directory_symlink(base_, dir_ / "d/baselink");
  fs::create_symlink("nowhere", dir_ / "dangling");
  fs::create_directory_symlink(dir_, dir_ / "self");

  const std::pair<std::string, std::string> followed[] = {
      {"d/e/f.txt", "d/e/f.txt"},
      {"lnk/e/f.txt", "d/e/f.txt"},
      {"lnk/e/rel", "d/e/f.txt"},
      {"abs", "d/e/f.txt"},
      {"lnk", "d"},
      {"self", "."},
  };
  for (const auto& [name, want] : followed) {
    auto r = root_.ResolveInside(name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().Message();
    EXPECT_EQ(*r, want) << name;
  }
  EXPECT_EQ(root_.ReadFile(*root_.ResolveInside("lnk/e/rel")).value(), "inside");

  for (const std::string name : {"up", "d/absout", "d/baselink/secret.txt", "lnk/baselink"}) {
    auto r = root_.ResolveInside(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().Message(), "refusing to follow symlink outside " + dir_.string() + ": " + name);
    EXPECT_TRUE(errs::Is(r.error(), ErrSymlink));
  }
  for (const std::string name : {"dangling", "d/missing", "lnk/missing/x"}) {
    EXPECT_TRUE(errs::Is(root_.ResolveInside(name).error(), errs::ErrNotExist)) << name;
  }
  EXPECT_TRUE(errs::Is(root_.ResolveInside("../root").error(), ErrUnsafePath));
}

TEST_P(RootfsTest, ConfinedOpenRefusesLinksAndEscapes) {
  fs::create_directories(dir_ / "d");
  spit(dir_ / "d/f", "x");
  fs::create_directory_symlink("d", dir_ / "lnk");
  fs::create_symlink("f", dir_ / "d/flink");
  int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dfd, 0);
  iox::UniqueFd d(dfd);
  struct Case {
    const char* name;
    int flags;
    int want;  // minus errno, or 0 for success
  };
  for (const Case& c : {Case{"d/f", O_RDONLY, 0}, Case{"lnk/f", O_RDONLY, -ELOOP}, Case{"d/flink", O_RDONLY, -ELOOP},
                        Case{"d/flink", O_PATH, -ELOOP}, Case{"lnk", O_PATH | O_DIRECTORY, -ELOOP},
                        Case{"../root/d/f", O_RDONLY, -EXDEV}, Case{"d/../../root", O_PATH, -EXDEV},
                        Case{"/etc", O_PATH, -EXDEV}, Case{"d/missing/x", O_RDONLY, -ENOENT}}) {
    SCOPED_TRACE(c.name);
    int fd = OpenBeneath(d.get(), c.name, c.flags);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fd >= 0 ? 0 : fd, c.want);
  }
}

TEST_P(RootfsTest, ModesAreExactUnderRestrictiveMask) {
  umaskGuard mask(077);
  spit(dir_ / "old", "old");
  fs::permissions(dir_ / "old", fs::perms(0600));
  ASSERT_FALSE(root_.AtomicWrite("old", "new", 0644));
  ASSERT_FALSE(root_.AtomicWrite("sub/fresh", "x", 0640));
  ASSERT_FALSE(root_.CreateExclusive("excl", "x", 0644));
  ASSERT_FALSE(root_.Append("log", "x", 0604));
  EXPECT_EQ(permOf(dir_ / "old"), 0644u);
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "old").string()), "new");
  EXPECT_EQ(permOf(dir_ / "sub/fresh"), 0640u);
  EXPECT_EQ(permOf(dir_ / "excl"), 0644u);
  EXPECT_EQ(permOf(dir_ / "log"), 0604u);
  EXPECT_EQ(permOf(dir_ / "sub"), 0700u);  // created directories keep the mask

  EXPECT_EQ(root_.AtomicWrite("m", "x", 01644).Message(), "invalid file mode 1644");
  EXPECT_EQ(root_.CreateExclusive("m", "x", 04600).Message(), "invalid file mode 4600");
  EXPECT_EQ(root_.Append("m", "x", 0100644).Message(), "invalid file mode 100644");
  EXPECT_EQ(root_.MkdirAll("m", 02755).Message(), "invalid directory mode 2755");
  EXPECT_EQ(OpenOrCreate((base_ / "other").string(), 01777).error().Message(), "invalid directory mode 1777");
  EXPECT_FALSE(fs::exists(dir_ / "m"));
}

TEST_P(RootfsTest, FailedAtomicWriteLeavesOldContentAndNoTemporary) {
  spit(dir_ / "f", "old");
  failingReader reader(std::string(100000, 'z'));
  WriteCount res = root_.AtomicWriteFrom("f", &reader, 0644);
  EXPECT_EQ(res.err.Message(), "write rooted temporary file: connection reset");
  EXPECT_EQ(res.written, 100000);
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "f").string()), "old");
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"f"});

  fs::create_directories(dir_ / "sub/inner");
  EXPECT_EQ(root_.AtomicWrite("sub", "x", 0644).Message(), "destination \"sub\" is a directory");
  EXPECT_EQ(root_.AtomicWriteFrom("f", nullptr, 0644).err.Message(), "source reader is required");
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"f", "sub"}));

  StringReader ok("fresh");
  res = root_.AtomicWriteFrom("f", &ok, 0600);
  EXPECT_FALSE(res.err);
  EXPECT_EQ(res.written, 5);
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "f").string()), "fresh");
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"f", "sub"}));
}

TEST_P(RootfsTest, AtomicFileTakesPushedBytesAndReplacesOnlyOnCommit) {
  umaskGuard mask(0);
  spit(dir_ / "f", "old");
  {
    auto f = root_.CreateAtomic("f", 0644);
    ASSERT_TRUE(f.ok()) << f.error().Message();
    ASSERT_FALSE(f->Write("new "));
    ASSERT_FALSE(f->Write("content"));
    EXPECT_EQ(f->Written(), 11);
    // Readers still see the old file; the bytes sit in a temporary sibling.
    EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "f").string()), "old");
    auto names = listing(dir_);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_THAT(names[0], StartsWith(".vantor-tmp-"));

    ASSERT_FALSE(f->Commit());
    EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "f").string()), "new content");
    EXPECT_EQ(permOf(dir_ / "f"), 0644u);
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"f"});
    EXPECT_TRUE(f->Commit());
    EXPECT_TRUE(f->Write("more"));
  }
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "f").string()), "new content");

  // Not committed: discarded when it goes, the destination untouched.
  {
    auto f = root_.CreateAtomic("f", 0600);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE(f->Write("lost"));
    AtomicFile moved = std::move(*f);
    EXPECT_EQ(moved.Written(), 4);
  }
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"f"});
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "f").string()), "new content");

  // The path-level form creates the parents; the root it opened may be gone long before.
  const std::string nested = (base_ / "out/deep/r.zip").string();
  auto g = CreateAtomicFile(nested, 0644, 0755);
  ASSERT_TRUE(g.ok()) << g.error().Message();
  EXPECT_EQ(permOf(base_ / "out"), 0755u);
  ASSERT_FALSE(g->Write(std::string(200000, 'z')));
  ASSERT_FALSE(g->Commit());
  EXPECT_EQ(fs::file_size(nested), 200000u);
  EXPECT_EQ(listing(base_ / "out/deep"), std::vector<std::string>{"r.zip"});

  fs::create_directories(dir_ / "sub");
  EXPECT_EQ(root_.CreateAtomic("sub", 0644).error().Message(), "destination \"sub\" is a directory");
  EXPECT_EQ(root_.CreateAtomic("../x", 0644).error().Message(),
            "path escapes trusted root: parent traversal in \"../x\"");
}

TEST_P(RootfsTest, WritesIntoReadOnlyDirectoryFailCleanly) {
  fs::create_directories(dir_ / "ro");
  spit(dir_ / "ro/keep", "keep");
  fs::permissions(dir_ / "ro", fs::perms(0555));
  int status = runUnprivileged([&]() -> int {
    auto r = Open((dir_ / "ro").string());
    if (!r) return 10;
    errs::Error probe = r->CheckWritable();
    if (probe.Message().rfind("create rooted write probe: ", 0) != 0) return 11;
    if (!errs::Is(probe, errs::ErrPermission)) return 11;
    errs::Error write = r->AtomicWrite("keep", "new", 0644);
    if (write.Message().rfind("create rooted temporary file: ", 0) != 0) return 12;
    errs::Error excl = r->CreateExclusive("other", "x", 0644);
    if (excl.Message().rfind("create exclusive rooted file \"other\": ", 0) != 0) return 13;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listing(dir_ / "ro"), std::vector<std::string>{"keep"});
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "ro/keep").string()), "keep");

  // The probe itself succeeds where writing is allowed and leaves nothing.
  EXPECT_FALSE(root_.CheckWritable());
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"ro"});
}

TEST_P(RootfsTest, CreateExclusiveOnlyOnce) {
  ASSERT_FALSE(root_.CreateExclusive("locks/op.json", "first", 0600));
  errs::Error err = root_.CreateExclusive("locks/op.json", "second", 0600);
  EXPECT_TRUE(errs::Is(err, errs::ErrExist));
  EXPECT_THAT(err.Message(), StartsWith("create exclusive rooted file \"locks/op.json\": "));
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "locks/op.json").string()), "first");
  EXPECT_EQ(listing(dir_ / "locks"), std::vector<std::string>{"op.json"});
}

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

TEST_P(RootfsTest, OpenReadAndReadFile) {
  fs::create_directories(dir_ / "d");
  spit(dir_ / "d/f", "hello");
  ASSERT_EQ(::mkfifo((dir_ / "p").c_str(), 0600), 0);
  auto file = root_.OpenRead("d/f");
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_EQ(file->Size(), 5);
  char buf[16];
  auto n = file->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "hello");
  EXPECT_FALSE(file->Close());
  EXPECT_FALSE(file->Close());

  // Neither call may wait for a writer on the pipe.
  EXPECT_EQ(root_.OpenRead("p").error().Message(), "rooted source \"p\" is not a regular file");
  EXPECT_EQ(root_.OpenRead("d").error().Message(), "rooted source \"d\" is not a regular file");
  EXPECT_EQ(*root_.ReadFile("d/f"), "hello");
  errs::Error missing = root_.ReadFile("d/g/h").error();
  EXPECT_TRUE(errs::Is(missing, errs::ErrNotExist));
  EXPECT_EQ(missing.Message(), "inspect rooted path \"d/g/h\": lstat d/g: no such file or directory");
  EXPECT_EQ(root_.ReadFile("d/f/x").error().Message(), "inspect rooted path \"d/f/x\": lstat d/f/x: not a directory");
}

TEST_P(RootfsTest, BoundedReadTakesOnlyRegularFilesWithinTheBound) {
  spit(dir_ / "exact", std::string(1024, 'x'));
  ASSERT_EQ(::truncate((dir_ / "exact").c_str(), 1024), 0);
  spit(dir_ / "huge", "");
  ASSERT_EQ(::truncate((dir_ / "huge").c_str(), int64_t{4} << 30), 0);  // sparse: nothing is stored
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir_ / "dir");
  fs::create_symlink(dir_ / "exact", dir_ / "link");

  EXPECT_EQ(root_.ReadRegularFile("exact", 1024)->size(), 1024u);
  errs::Error over = root_.ReadRegularFile("exact", 1023).error();
  EXPECT_TRUE(errs::Is(over, ErrTooLarge));
  EXPECT_EQ(over.Message(), "read exact: file too large (over 1023 bytes)");
  EXPECT_EQ(root_.ReadRegularFile("huge", 64 << 10).error().Message(), "read huge: file too large (over 64 KiB)");
  // The pipe has no writer: neither the open nor anything after it may wait for one.
  for (const char* name : {"pipe", "dir"}) {
    errs::Error err = root_.ReadRegularFile(name, 1024).error();
    EXPECT_TRUE(errs::Is(err, ErrNotRegular)) << name;
    EXPECT_EQ(err.Message(), std::string("open ") + name + ": not a regular file");
  }
  EXPECT_TRUE(errs::Is(root_.ReadRegularFile("link", 1024).error(), ErrSymlink));
  EXPECT_TRUE(errs::Is(root_.ReadRegularFile("missing", 1024).error(), errs::ErrNotExist));

  // The path-level forms: the confined one refuses a link as the file, the other follows it.
  EXPECT_EQ(ReadRegularFile((dir_ / "exact").string(), 1 << 20)->size(), 1024u);
  EXPECT_TRUE(errs::Is(ReadRegularFile((dir_ / "link").string(), 1 << 20).error(), ErrSymlink));
  EXPECT_EQ(ReadFileFollowingLinks((dir_ / "link").string(), 1 << 20)->size(), 1024u);
  EXPECT_EQ(ReadFileFollowingLinks((dir_ / "huge").string(), 1 << 20).error().Message(),
            "read " + (dir_ / "huge").string() + ": file too large (over 1 MiB)");
  fs::create_symlink("/dev/zero", dir_ / "zero");
  for (const std::string& path : {std::string("/dev/zero"), (dir_ / "zero").string(), (dir_ / "pipe").string()}) {
    errs::Error err = ReadFileFollowingLinks(path, 1 << 20).error();
    EXPECT_EQ(err.Message(), "open " + path + ": not a regular file");
    EXPECT_TRUE(errs::Is(OpenReadFollowingLinks(path).error(), ErrNotRegular)) << path;
  }
  EXPECT_TRUE(errs::Is(ReadFileFollowingLinks((dir_ / "missing").string(), 10).error(), errs::ErrNotExist));
  auto streamed = OpenReadFollowingLinks((dir_ / "link").string());
  ASSERT_TRUE(streamed.ok()) << streamed.error().Message();
  EXPECT_EQ(streamed->Size(), 1024);
}

TEST_P(RootfsTest, ChmodChangesOnlyTheNamedRegularFile) {
  spit(dir_ / "key.json", "{}");
  ::chmod((dir_ / "key.json").c_str(), 0644);
  ASSERT_FALSE(root_.Chmod("key.json", 0600));
  EXPECT_EQ(permOf(dir_ / "key.json"), 0600u);

  spit(base_ / "victim", "keep");
  ::chmod((base_ / "victim").c_str(), 0644);
  fs::create_symlink(base_ / "victim", dir_ / "link.json");
  fs::create_directory_symlink(base_, dir_ / "up");
  EXPECT_EQ(root_.Chmod("link.json", 0600).Message(), "refusing to follow symlink: link.json");
  EXPECT_TRUE(errs::Is(root_.Chmod("up/victim", 0600), ErrSymlink));
  EXPECT_EQ(permOf(base_ / "victim"), 0644u);

  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(root_.Chmod("pipe", 0600).Message(), "rooted chmod destination \"pipe\" is not a regular file");
  EXPECT_EQ(permOf(dir_ / "pipe"), 0644u);
  EXPECT_TRUE(errs::Is(root_.Chmod("missing", 0600), errs::ErrNotExist));
  EXPECT_EQ(root_.Chmod("key.json", 04600).Message(), "invalid file mode 4600");
}

// A record that only fits in part (here under the file-size limit; a full disk alike) must
// not stay as half a line that the next record would run into.
TEST_P(RootfsTest, FailedAppendLeavesNoPartialRecord) {
  spit(dir_ / "audit.log", "one\n");
  int status = runForked([&]() -> int {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {10, 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 97;
    errs::Error err = root_.Append("audit.log", "a-longer-record\n", 0600);
    if (err.Message() != "append rooted destination \"audit.log\": write audit.log: file too large") return 1;
    if (root_.Append("audit.log", "two\n", 0600)) return 2;
    return testsupport::ReadFileOrEmpty((dir_ / "audit.log").string()) == "one\ntwo\n" ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

TEST_P(RootfsTest, AppendCreatesAppendsAndRefusesNonRegular) {
  ASSERT_FALSE(root_.Append("logs/run.log", "one\n", 0644));
  ASSERT_FALSE(root_.Append("logs/run.log", "two\n", 0600));
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "logs/run.log").string()), "one\ntwo\n");
  EXPECT_EQ(permOf(dir_ / "logs/run.log"), 0600u);

  fs::create_directory(dir_ / "dir");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(root_.Append("dir", "x", 0644).Message(), "rooted append destination \"dir\" is not a regular file");
  EXPECT_EQ(root_.Append("pipe", "x", 0644).Message(), "rooted append destination \"pipe\" is not a regular file");
}

// A file's name is durable once its directory was flushed after the file was made: the
// append that creates the file flushes the directory, appends to a file that was there do
// not, and a file removed in between is created, and flushed, again.
TEST_P(RootfsTest, AppendFlushesTheDirectoryOnlyWhenItCreatesTheFile) {
  fs::create_directory(dir_ / "logs");
  const uint64_t before = DirectoryFlushesForTesting();
  ASSERT_FALSE(root_.Append("logs/run.log", "one\n", 0600));
  EXPECT_EQ(DirectoryFlushesForTesting() - before, 1u);
  ASSERT_FALSE(root_.Append("logs/run.log", "two\n", 0600));
  EXPECT_EQ(DirectoryFlushesForTesting() - before, 1u);
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "logs/run.log").string()), "one\ntwo\n");

  fs::remove(dir_ / "logs/run.log");
  ASSERT_FALSE(root_.Append("logs/run.log", "three\n", 0600));
  EXPECT_EQ(DirectoryFlushesForTesting() - before, 2u);
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "logs/run.log").string()), "three\n");
}

TEST_P(RootfsTest, TruncateEmptiesInPlaceAndRefusesLinks) {
  spit(dir_ / "run.log", "one\ntwo\n");
  ::chmod((dir_ / "run.log").c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "run.log").c_str(), &before), 0);
  ASSERT_FALSE(root_.Truncate("run.log"));
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / "run.log").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(permOf(dir_ / "run.log"), 0640u);

  spit(base_ / "victim", "keep");
  fs::create_symlink(base_ / "victim", dir_ / "link.log");
  fs::create_directory(dir_ / "sub");
  fs::create_directory_symlink(base_, dir_ / "up");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  EXPECT_TRUE(errs::Is(root_.Truncate("link.log"), ErrSymlink));
  EXPECT_TRUE(errs::Is(root_.Truncate("up/victim"), ErrSymlink));
  EXPECT_EQ(testsupport::ReadFileOrEmpty((base_ / "victim").string()), "keep");
  EXPECT_EQ(root_.Truncate("sub").Message(), "rooted truncate destination \"sub\" is not a regular file");
  EXPECT_EQ(root_.Truncate("pipe").Message(), "rooted truncate destination \"pipe\" is not a regular file");
  EXPECT_TRUE(errs::Is(root_.Truncate("missing"), errs::ErrNotExist));
  EXPECT_TRUE(errs::Is(root_.Truncate("../victim"), ErrUnsafePath));
}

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

TEST_P(RootfsTest, ClosedRootFailsEverything) {
  ASSERT_FALSE(root_.Close());
  EXPECT_FALSE(root_.Close());  // a second close is a no-op
  Root never_opened;
  for (const Root* r : {&root_, &never_opened}) {
    StringReader reader("x");
    for (const errs::Error& err :
         {r->ReadFile("f").error(), r->OpenRead("f").error(), r->ReadDir(".").error(), r->MkdirAll("d", 0755),
          r->AtomicWrite("f", "x", 0644), r->AtomicWriteFrom("f", &reader, 0644).err,
          r->CreateExclusive("f", "x", 0644), r->Append("f", "x", 0644), r->CheckWritable(), r->Rename("a", "b"),
          r->Remove("f"), r->Lstat("f").error(), r->Truncate("f"), r->ReadRegularFile("f", 10).error(),
          r->Chmod("f", 0600), r->TryLock("f", 0600).error()}) {
      EXPECT_EQ(err.Message(), "trusted root is closed");
      EXPECT_TRUE(errs::Is(err, ErrRootClosed));
    }
  }
  EXPECT_EQ(listing(dir_), std::vector<std::string>{});
}

TEST_P(RootfsTest, OpeningRoots) {
  EXPECT_EQ(Open("  ").error().Message(), "path escapes trusted root: invalid trusted root");
  EXPECT_EQ(OpenOrCreate(std::string("a\0b", 3), 0755).error().Message(),
            "path escapes trusted root: invalid trusted root");
  errs::Error missing = Open((base_ / "missing").string()).error();
  EXPECT_TRUE(errs::Is(missing, errs::ErrNotExist));
  EXPECT_THAT(missing.Message(), StartsWith("open trusted root \"" + (base_ / "missing").string() + "\": "));

  {
    umaskGuard mask(0);
    auto created = OpenOrCreate((base_ / "x/y").string(), 0750);
    ASSERT_TRUE(created.ok()) << created.error().Message();
    EXPECT_EQ(created->Path(), (base_ / "x/y").string());
    EXPECT_EQ(permOf(base_ / "x/y"), 0750u);
  }
  // Relative directories are made absolute; links in the directory itself are followed.
  fs::create_directory_symlink(dir_, base_ / "alias");
  auto rel = [&] {
    testsupport::ScopedCwd cwd(base_.string());
    return Open("alias/.");
  }();
  ASSERT_TRUE(rel.ok()) << rel.error().Message();
  EXPECT_EQ(rel->Path(), (base_ / "alias").string());
  EXPECT_FALSE(rel->AtomicWrite("through-alias", "x", 0644));
  EXPECT_TRUE(fs::exists(dir_ / "through-alias"));
}

TEST_P(RootfsTest, PathLevelHelpers) {
  umaskGuard mask(0);
  const std::string target = (base_ / "p/q/r/config.json").string();
  ASSERT_FALSE(AtomicWriteFile(target, "{}", 0600, 0710));
  EXPECT_EQ(permOf(base_ / "p"), 0710u);
  EXPECT_EQ(permOf(base_ / "p/q/r"), 0710u);
  EXPECT_EQ(permOf(target), 0600u);
  EXPECT_EQ(*ReadFile(target), "{}");

  failingReader reader("partial");
  WriteCount res = AtomicWriteFileFrom(target, &reader, 0600, 0700);
  EXPECT_EQ(res.written, 7);
  EXPECT_EQ(res.err.Message(), "write rooted temporary file: connection reset");
  EXPECT_EQ(listing(base_ / "p/q/r"), std::vector<std::string>{"config.json"});

  const std::string marker = (base_ / "m/star-prompted").string();
  ASSERT_FALSE(CreateExclusiveFile(marker, "shown\n", 0600, 0700));
  EXPECT_TRUE(errs::Is(CreateExclusiveFile(marker, "shown\n", 0600, 0700), errs::ErrExist));

  EXPECT_TRUE(errs::Is(ReadFile((base_ / "nope/file").string()).error(), errs::ErrNotExist));
  EXPECT_TRUE(errs::Is(ReadFile((base_ / "p/nope").string()).error(), errs::ErrNotExist));
  for (const std::string& blank : {std::string(), std::string("  ")}) {
    EXPECT_EQ(AtomicWriteFile(blank, "x", 0600, 0700).Message(), "path escapes trusted root: invalid empty path");
    EXPECT_EQ(CreateExclusiveFile(blank, "x", 0600, 0700).Message(), "path escapes trusted root: invalid empty path");
    EXPECT_EQ(ReadFile(blank).error().Message(), "path escapes trusted root: invalid empty path");
  }

  // Only the last element is confined: links among the parents are followed, a link as the
  // file itself is refused.
  fs::create_directory_symlink(base_ / "p", base_ / "plink");
  EXPECT_EQ(*ReadFile((base_ / "plink/q/r/config.json").string()), "{}");
  fs::create_symlink(target, base_ / "p/q/r/link.json");
  EXPECT_EQ(ReadFile((base_ / "p/q/r/link.json").string()).error().Message(), "refusing to follow symlink: link.json");
  EXPECT_EQ(AtomicWriteFile((base_ / "p/q/r/link.json").string(), "x", 0600, 0700).Message(),
            "refusing to follow symlink: link.json");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(target), "{}");
  EXPECT_THAT(AtomicWriteFile((base_ / "p/q/r/config.json/x").string(), "x", 0600, 0700).Message(),
              HasSubstr("create trusted parent directory"));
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

TEST_P(RootfsTest, CreateExclusiveFromStreamsAndCleansUpOnFailure) {
  umaskGuard mask(077);
  fs::create_directories(dir_ / "d");
  std::string big(200 * 1024, 'z');
  StringReader reader(big);
  WriteCount wc = root_.CreateExclusiveFrom("d/f", &reader, 0644);
  ASSERT_FALSE(wc.err) << wc.err.Message();
  EXPECT_EQ(wc.written, static_cast<int64_t>(big.size()));
  EXPECT_EQ(permOf(dir_ / "d/f"), 0644u);
  StringReader again("x");
  EXPECT_TRUE(errs::Is(root_.CreateExclusiveFrom("d/f", &again, 0644).err, errs::ErrExist));

  struct failing : Reader {
    int calls = 0;
    errs::Result<size_t> Read(char* buf, size_t n) override {
      if (calls++ > 0) return errs::New("boom");
      buf[0] = 'a';
      (void)n;
      return size_t{1};
    }
  } bad;
  WriteCount failed = root_.CreateExclusiveFrom("g", &bad, 0600);
  EXPECT_THAT(failed.err.Message(), HasSubstr("boom"));
  EXPECT_FALSE(fs::exists(dir_ / "g"));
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

// How many descriptors the process holds.
size_t openDescriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The content the batch tests give the file name: distinct per name, larger than one copy
// buffer, so a half-written file shows.
std::string contentOf(const std::string& name) {
  std::string out;
  while (out.size() < 100 * 1024) out += name + ";";
  return out;
}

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
