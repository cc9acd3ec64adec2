#include "internal/hashx/sha1.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/hashx/streaming_test.h"

namespace vantor::hashx {
namespace {

// Our own rounds, as where libcrypto cannot be loaded; libcrypto from the first byte; and as
// the program runs, short streams on our own rounds and longer ones on libcrypto.
class SHA1Test : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ForceEngineForTesting(GetParam());
    if (GetParam() != Engine::Own) {
      ASSERT_TRUE(LibraryDigestsAvailableForTesting());
    }
  }
  void TearDown() override { ForceEngineForTesting(Engine::Auto); }
};

INSTANTIATE_TEST_SUITE_P(Engines, SHA1Test, ::testing::Values(Engine::Own, Engine::Library, Engine::Auto),
                         [](const auto& info) {
                           return info.param == Engine::Own       ? "Own"
                                  : info.param == Engine::Library ? "Library"
                                                                  : "Auto";
                         });

TEST_P(SHA1Test, KnownVectors) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& tc : cases) EXPECT_EQ(Sum1Hex(tc.in), tc.want) << tc.in.size();
}

TEST_P(SHA1Test, StreamingMatchesReference) { ExpectStreamingMatchesOpenSSL<SHA1>(EVP_sha1()); }

TEST_P(SHA1Test, BulkStreamsMatchReference) { ExpectBulkStreamsMatchOpenSSL<SHA1>(EVP_sha1()); }

}  // namespace
}  // namespace vantor::hashx
