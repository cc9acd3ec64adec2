#include "internal/hashx/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "internal/hashx/streaming_test.h"
#include "testsupport/scoped.h"

namespace vantor::hashx {
namespace {

struct Rounds {
  const char* name;
  Engine engine;
  bool portable;
};

// Every test runs on our own rounds, on the processor's SHA extensions (where it has them) and
// on the portable ones, as where libcrypto cannot be loaded; on libcrypto from the first byte;
// and as the program runs, short streams on our own rounds and longer ones on libcrypto.
class SHA256Test : public ::testing::TestWithParam<Rounds> {
 protected:
  void SetUp() override {
    ForceEngineForTesting(GetParam().engine);
    ForcePortableSHA256ForTesting(GetParam().portable);
    if (GetParam().engine != Engine::Own) {
      ASSERT_TRUE(LibraryDigestsAvailableForTesting());
    }
  }
  void TearDown() override {
    ForceEngineForTesting(Engine::Auto);
    ForcePortableSHA256ForTesting(false);
  }
};

INSTANTIATE_TEST_SUITE_P(Rounds, SHA256Test,
                         ::testing::Values(Rounds{"Native", Engine::Own, false}, Rounds{"Portable", Engine::Own, true},
                                           Rounds{"Library", Engine::Library, false},
                                           Rounds{"Auto", Engine::Auto, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SHA256Test, KnownVectors) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& tc : cases) EXPECT_EQ(Sum256Hex(tc.in), tc.want) << tc.in.size();
}

TEST_P(SHA256Test, StreamingMatchesReference) { ExpectStreamingMatchesOpenSSL<SHA256>(EVP_sha256()); }

TEST_P(SHA256Test, BulkStreamsMatchReference) { ExpectBulkStreamsMatchOpenSSL<SHA256>(EVP_sha256()); }

TEST_P(SHA256Test, BulkStreamsGoToTheLibraryAndShortOnesStayOnOurRounds) {
  SHA256 h;
  h.Update(std::string(detail::kBulkBytes, 'a'));
  EXPECT_EQ(h.InLibrary(), GetParam().engine == Engine::Library);
  h.Update("a");
  EXPECT_EQ(h.InLibrary(), GetParam().engine != Engine::Own);
  EXPECT_EQ(h.HexSum(), Sum256Hex(std::string(detail::kBulkBytes + 1, 'a')));
}

TEST_P(SHA256Test, MatchesSha256sumOnGeneratedFile) {
  if (std::system("command -v sha256sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "sha256sum not installed";
  testsupport::TempDir dir("hashx");
  std::mt19937 rng(42);
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (char& ch : data) ch = static_cast<char>(rng());
  const std::string path = dir.Write("data.bin", data);
  FILE* p = popen(("sha256sum " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[65] = {0};
  ASSERT_EQ(fread(out, 1, 64, p), 64u);
  pclose(p);
  SHA256 h;
  for (size_t pos = 0; pos < data.size(); pos += 65536) h.Update(std::string_view(data).substr(pos, 65536));
  EXPECT_EQ(h.HexSum(), std::string(out));
}

}  // namespace
}  // namespace vantor::hashx
