#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "internal/rootfs/files.h"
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

}  // namespace
}  // namespace vantor::rootfs
