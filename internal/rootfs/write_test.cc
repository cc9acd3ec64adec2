// Single-file writes: atomic replace, exclusive create, append, truncate and modes.
#include "internal/rootfs/files_test.h"
#include "internal/textx/format.h"

namespace vantor::rootfs {
namespace {

// The checks of a write made without writing say what the write then says: nothing where it
// succeeds, its own failure where it fails.
TEST(CheckWriteTest, SaysWhatTheWriteSays) {
  testsupport::TempDir dir("rootfs-check");
  dir.Write("afile", "x");
  dir.Write("old", "x");
  fs::create_directories(dir.Join("adir/inner"));
  fs::create_directories(dir.Join("locked"));
  fs::permissions(dir.Join("locked"), fs::perms(0555));
  fs::create_symlink("old", dir.Join("link"));
  const std::vector<std::string> names = {"adir", "afile/x",  "afile/deeper/x", "fresh/deeper/x",
                                          "old",  "link",     "locked/x",       "locked/new/x", "adir/inner/x"};
  // The same words; a temporary file the write could not make is named by its directory.
  auto same = [](const errs::Error& checked, const errs::Error& written) {
    const std::string c = checked.Message(), w = written.Message();
    const size_t open = w.find(": open ");
    if (open != std::string::npos && textx::HasSuffix(w, ": permission denied") && w.find("temporary") != w.npos) {
      return c.substr(0, open) == w.substr(0, open) && textx::HasSuffix(c, ": permission denied");
    }
    return c == w;
  };
  for (bool exclusive : {false, true}) {
    for (const std::string& name : names) {
      const std::string path = name == "/" ? "/" : dir.Join(name);
      SCOPED_TRACE(path + (exclusive ? " exclusive" : ""));
      errs::Error checked = exclusive ? CheckCreateExclusiveFile(path) : CheckAtomicWriteFile(path);
      errs::Error written =
          exclusive ? CreateExclusiveFile(path, "y", 0644, 0755) : AtomicWriteFile(path, "y", 0644, 0755);
      EXPECT_TRUE(same(checked, written)) << checked.Message() << "\n" << written.Message();
      if (written) continue;
      // A second write of the same name: exclusive now fails, as its check does.
      checked = exclusive ? CheckCreateExclusiveFile(path) : CheckAtomicWriteFile(path);
      written = exclusive ? CreateExclusiveFile(path, "y", 0644, 0755) : AtomicWriteFile(path, "y", 0644, 0755);
      EXPECT_TRUE(same(checked, written)) << checked.Message() << "\n" << written.Message();
    }
  }
  const std::string made = dir.Join("afile/sub");
  EXPECT_EQ(CheckOpenOrCreate(made).Message(), OpenOrCreate(made, 0755).error().Message());
  EXPECT_FALSE(CheckOpenOrCreate(dir.Join("brand/new")));
  fs::permissions(dir.Join("locked"), fs::perms(0755));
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

// A file updated in place keeps its inode: writes land at their offsets, a cut drops the rest,
// and the open refuses links, other kinds of file and missing names.
TEST_P(RootfsTest, UpdateWritesInPlaceAndRefusesLinks) {
  spit(dir_ / "state.json", "{\"a\": 1}");
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "state.json").c_str(), &before), 0);
  auto file = root_.OpenUpdate("state.json");
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_TRUE(file->Open());
  ASSERT_FALSE(file->WriteAt(6, "2, \"b\": 3}"));
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "state.json").string()), "{\"a\": 2, \"b\": 3}");
  ASSERT_FALSE(file->WriteAt(6, "4}"));
  ASSERT_FALSE(file->Truncate(8));
  ASSERT_FALSE(file->Sync());
  EXPECT_EQ(testsupport::ReadFileOrEmpty((dir_ / "state.json").string()), "{\"a\": 4}");
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / "state.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  spit(base_ / "victim", "keep");
  fs::create_symlink(base_ / "victim", dir_ / "link.json");
  fs::create_directory(dir_ / "sub");
  EXPECT_TRUE(errs::Is(root_.OpenUpdate("link.json").error(), ErrSymlink));
  EXPECT_EQ(root_.OpenUpdate("sub").error().Message(), "rooted update destination \"sub\" is not a regular file");
  EXPECT_TRUE(errs::Is(root_.OpenUpdate("missing").error(), errs::ErrNotExist));
  EXPECT_TRUE(errs::Is(root_.OpenUpdate("../victim").error(), ErrUnsafePath));
  EXPECT_EQ(testsupport::ReadFileOrEmpty((base_ / "victim").string()), "keep");
}

// A streamed write through a ContextReader stops between two pieces once the context ends,
// also inside one file, whether the kernel copies a file or the bytes pass through memory;
// nothing is put in place and no temporary is left.
TEST_P(RootfsTest, StreamedWritesStopMidFileWhenTheirContextEnds) {
  const std::string big(size_t{5} << 20, 'q');
  spit(dir_ / "src", big);
  auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
  int pieces = 0;
  SetPieceHookForTesting([&, cancel = cancel](const ctx::Context&) {
    if (++pieces == 2) cancel();
  });
  auto file = root_.OpenRead("src");
  ASSERT_TRUE(file.ok());
  ContextReader through_kernel(c, &*file);
  WriteCount copied = root_.AtomicWriteFrom("out/a", &through_kernel, 0644);
  EXPECT_TRUE(errs::Is(copied.err, ctx::Canceled())) << copied.err.Message();
  EXPECT_LT(copied.written, static_cast<int64_t>(big.size()));

  auto [c2, cancel2] = ctx::WithCancel(ctx::Context::Background());
  pieces = 0;
  SetPieceHookForTesting([&, cancel2 = cancel2](const ctx::Context&) {
    if (++pieces == 2) cancel2();
  });
  StringReader bytes(big);
  ContextReader through_memory(c2, &bytes);
  BatchWrite batch(root_);
  WriteCount batched = batch.WriteFrom("out/b", &through_memory, 0644);
  SetPieceHookForTesting(nullptr);
  EXPECT_TRUE(errs::Is(batched.err, ctx::Canceled())) << batched.err.Message();
  EXPECT_LT(batched.written, static_cast<int64_t>(big.size()));
  batch.Discard();
  EXPECT_THAT(listing(dir_ / "out"), ::testing::IsEmpty());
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

}  // namespace
}  // namespace vantor::rootfs
