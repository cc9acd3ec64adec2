#include "internal/hashx/beside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace vantor::hashx {
namespace {

std::string randomBytes(size_t n) {
  std::mt19937 rng(11);
  std::string s(n, '\0');
  for (char& ch : s) ch = static_cast<char>(rng());
  return s;
}

TEST(SHA256Beside, DigestOfAStreamReadInPiecesAndPartlyAgain) {
  // More than all the buffers together, so the writer waits for the thread and buffers are
  // used again; pieces of uneven sizes, each stretch after the first read twice over as a
  // resent chunk would be.
  const size_t total = SHA256Beside::kBuffers * SHA256Beside::kBufferSize * 2 + 12345;
  const std::string data = randomBytes(total);
  SHA256Beside digest;
  size_t pos = 0, step = 1;
  while (pos < total) {
    const size_t n = std::min(step, total - pos);
    digest.WriteAt(static_cast<int64_t>(pos), data.data() + pos, n);
    const size_t back = std::min(pos, n / 2);  // read again from a little before
    digest.WriteAt(static_cast<int64_t>(pos - back), data.data() + pos - back, back + n);
    pos += n;
    step = step * 7 % 300007 + 1;
  }
  EXPECT_EQ(digest.Taken(), static_cast<int64_t>(total));
  EXPECT_EQ(digest.HexSum(), Sum256Hex(data));
  // The digest so far; writing goes on after it.
  digest.WriteAt(static_cast<int64_t>(total), "x", 1);
  EXPECT_EQ(digest.HexSum(), Sum256Hex(data + "x"));
}

TEST(SHA256Beside, ShortStreamsAndGaps) {
  SHA256Beside empty;
  EXPECT_EQ(empty.HexSum(), Sum256Hex(""));

  SHA256Beside digest;
  digest.WriteAt(0, "abc", 3);
  digest.WriteAt(5, "fgh", 3);  // past the bytes taken: a gap, not taken
  digest.WriteAt(3, "de", 2);
  digest.WriteAt(7, "h", 1);  // still past them
  EXPECT_EQ(digest.Taken(), 5);
  EXPECT_EQ(digest.HexSum(), Sum256Hex("abcde"));
  digest.WriteAt(5, "fgh", 3);
  EXPECT_EQ(digest.HexSum(), Sum256Hex("abcdefgh"));
}

}  // namespace
}  // namespace vantor::hashx
