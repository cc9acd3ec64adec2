// Names below a root, the confined walk and opening roots.
#include "internal/rootfs/files_test.h"

namespace vantor::rootfs {
namespace {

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

}  // namespace
}  // namespace vantor::rootfs
