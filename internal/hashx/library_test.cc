// The system library's digests are used only when they agree with our own rounds on bulk
// data, and a digest call that fails once a stream went to the library ends the run with a
// message naming the digest, not an abort.
#include "internal/hashx/library.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errkind/exit_code.h"
#include "internal/hashx/sha1.h"
#include "internal/hashx/sha256.h"

namespace vantor::hashx {
namespace {

using detail::Algorithm;

// Our own rounds' digest of the pieces, as raw bytes; with wrong_past, a digest that is
// right on short streams and wrong once more than that many bytes are hashed.
std::string own(Algorithm a, const std::vector<std::string_view>& pieces, size_t wrong_past = 0) {
  std::string digest;
  size_t total = 0;
  if (a == Algorithm::SHA1) {
    detail::BlockHash<detail::SHA1Rounds> h;
    for (std::string_view p : pieces) h.Update(p), total += p.size();
    const auto d = h.Sum();
    digest.assign(reinterpret_cast<const char*>(d.data()), d.size());
  } else {
    detail::BlockHash<detail::SHA256Rounds> h;
    for (std::string_view p : pieces) h.Update(p), total += p.size();
    const auto d = h.Sum();
    digest.assign(reinterpret_cast<const char*>(d.data()), d.size());
  }
  if (wrong_past > 0 && total > wrong_past) digest[0] = static_cast<char>(digest[0] ^ 1);
  return digest;
}

TEST(LibraryCheck, ADigestWrongOnlyOnLongInputsIsRefused) {
  for (Algorithm a : {Algorithm::SHA1, Algorithm::SHA256}) {
    SCOPED_TRACE(a == Algorithm::SHA1 ? "SHA-1" : "SHA-256");
    EXPECT_TRUE(detail::AgreesWithOwnRounds(a, [](Algorithm x, const auto& p) { return own(x, p); }));
    // Right on "abc" (all a check of three bytes sees), wrong past one block, or only past
    // the size at which the library takes over.
    for (size_t wrong_past : {size_t{64}, detail::kBulkBytes}) {
      EXPECT_FALSE(
          detail::AgreesWithOwnRounds(a, [wrong_past](Algorithm x, const auto& p) { return own(x, p, wrong_past); }))
          << wrong_past;
    }
    // A digest that failed (empty) is refused too.
    EXPECT_FALSE(detail::AgreesWithOwnRounds(a, [](Algorithm, const auto&) { return std::string(); }));
  }
  // The system's own library passes the check here.
  EXPECT_TRUE(LibraryDigestsAvailableForTesting());
}

TEST(LibraryCheckDeathTest, AFailingCallEndsTheRunNamingTheDigest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(LibraryDigestsAvailableForTesting());
  const std::string bulk(detail::kBulkBytes * 2, 'x');
  const struct {
    const char* name;
    std::function<void()> hash;
  } cases[] = {
      {"SHA-256", [&] { (void)Sum256Hex(bulk); }},
      {"SHA-1", [&] { (void)SHA1::HexOf(bulk); }},
  };
  for (const auto& tc : cases) {
    EXPECT_EXIT(
        {
          FailLibraryCallsForTesting(true);
          tc.hash();
        },
        ::testing::ExitedWithCode(errkind::kExitFailure),
        std::string("Error: the system library's ") + tc.name + " digest failed in EVP_Digest")
        << tc.name;
  }
}

}  // namespace
}  // namespace vantor::hashx
