#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "internal/rootfs/files.h"
#include "internal/rootfs/files_test.h"
#include "testsupport/error_matchers.h"

namespace vantor::rootfs {
namespace {

// A reader that hands out one byte a call, then fails.
class tricklingReader : public Reader {
 public:
  explicit tricklingReader(std::string data) : data_(std::move(data)) {}
  errs::Result<size_t> Read(char* buf, size_t n) override {
    if (n == 0) return size_t{0};
    if (next_ == data_.size()) return errs::New("broken pipe");
    buf[0] = data_[next_++];
    return size_t{1};
  }

 private:
  std::string data_;
  size_t next_ = 0;
};

TEST(Reader, ReadAtMostStopsAtTheLimitOrTheEnd) {
  const std::string big(100 * 1024, 'x');
  for (const auto& [limit, want] : {std::pair<size_t, size_t>{0, 0},
                                    {5, 5},
                                    {big.size(), big.size()},
                                    {big.size() + 1, big.size()},
                                    {std::string::npos, big.size()}}) {
    StringReader in(big);
    auto got = ReadAtMost(in, limit);
    ASSERT_TRUE(got.ok()) << limit;
    EXPECT_EQ(got->size(), want) << limit;
  }
  // Short reads add up; a failure before the limit is returned as it is.
  tricklingReader three("abc");
  EXPECT_EQ(*ReadAtMost(three, 2), "ab");
  tricklingReader failing("abc");
  EXPECT_THAT(ReadAtMost(failing, 10).error(), testsupport::HasMessage("broken pipe"));
}

// A reader over a string takes a string that outlives it, never a temporary one.
static_assert(std::is_constructible_v<StringReader, const std::string&>);
static_assert(std::is_constructible_v<StringReader, std::string_view>);
static_assert(std::is_constructible_v<StringReader, const char (&)[4]>);
static_assert(!std::is_constructible_v<StringReader, std::string>);
static_assert(!std::is_constructible_v<StringReader, std::string&&>);

// A stream over its bound fails as a file over it does, having read one byte past the bound.
TEST(Reader, ReadAllBoundedHoldsAStreamToItsBound) {
  struct endless : Reader {
    size_t served = 0;
    errs::Result<size_t> Read(char* buf, size_t n) override {
      std::fill_n(buf, n, 'x');
      served += n;
      return n;
    }
  } in;
  errs::Error over = ReadAllBounded(in, "/dev/stdin", 64 << 10).error();
  EXPECT_TRUE(errs::Is(over, ErrTooLarge));
  EXPECT_EQ(over.Message(), "read /dev/stdin: file too large (over 64 KiB)");
  EXPECT_EQ(in.served, (size_t{64} << 10) + 1);

  const std::string bytes(1024, 'y');
  StringReader exact(bytes);
  auto whole = ReadAllBounded(exact, "in", 1024);
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  EXPECT_EQ(*whole, bytes);
  tricklingReader failing("abc");
  EXPECT_THAT(ReadAllBounded(failing, "in", 10).error(), testsupport::HasMessage("broken pipe"));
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

}  // namespace
}  // namespace vantor::rootfs
