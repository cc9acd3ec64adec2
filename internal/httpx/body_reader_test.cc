#include "internal/httpx/body_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/scoped.h"

namespace vantor::httpx {
namespace {

TEST(BodyReader, StreamsABodyIntoARootWithinItsLimit) {
  testsupport::TempDir dir("vantor-body-reader");
  auto root = rootfs::Open(dir.Path());
  ASSERT_TRUE(root.ok());
  const std::string data(200000, 'x');

  BodyPtr body = StringBody(data);
  BodyReader exact(*body, static_cast<int64_t>(data.size()));
  rootfs::WriteCount wc = root->AtomicWriteFrom("d/f.bin", &exact, 0644);
  ASSERT_FALSE(wc.err) << wc.err.Message();
  EXPECT_EQ(dir.Read("d/f.bin"), data);
  EXPECT_EQ(exact.Count(), static_cast<int64_t>(data.size()));

  // One byte over: the write fails and the file keeps its content.
  body = StringBody(data + "y");
  BodyReader over(*body, static_cast<int64_t>(data.size()));
  wc = root->AtomicWriteFrom("d/f.bin", &over, 0644);
  ASSERT_TRUE(wc.err);
  const BodyTooLargeError* too_large = errs::As<BodyTooLargeError>(wc.err);
  ASSERT_NE(too_large, nullptr) << wc.err.Message();
  EXPECT_EQ(too_large->Limit, data.size());
  EXPECT_EQ(dir.Read("d/f.bin"), data);

  // Without a limit everything passes.
  body = StringBody(data + "y");
  BodyReader unbounded(*body);
  EXPECT_FALSE(root->AtomicWriteFrom("d/g.bin", &unbounded, 0644).err);
  EXPECT_EQ(dir.Read("d/g.bin").size(), data.size() + 1);
}

}  // namespace
}  // namespace vantor::httpx
