// Test support for the digests of hashx (include from *_test.cc only).
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>

#include "internal/textx/hex.h"

namespace vantor::hashx {

// Every length across the padding boundaries, fed to H whole and in uneven pieces, agrees
// with OpenSSL's digest md; Sum leaves the state so writing can go on, and Reset starts over.
template <class H>
void ExpectStreamingMatchesOpenSSL(const EVP_MD* md) {
  std::mt19937 rng(7);
  std::string data(300, '\0');
  for (char& ch : data) ch = static_cast<char>(rng());
  for (size_t len = 0; len <= data.size(); ++len) {
    const std::string msg = data.substr(0, len);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), out, &n, md, nullptr), 1);
    const std::string want = textx::EncodeHex(out, n);
    ASSERT_EQ(H::HexOf(msg), want) << len;
    H h;
    size_t pos = 0, step = 1;
    while (pos < len) {
      size_t k = std::min(step, len - pos);
      h.Update(msg.data() + pos, k);
      pos += k;
      step = step * 3 % 97 + 1;
      (void)h.Sum();
    }
    ASSERT_EQ(h.HexSum(), want) << len;
  }
  H h;
  h.Update("ab");
  EXPECT_EQ(h.HexSum(), H::HexOf("ab"));
  h.Update("c");
  EXPECT_EQ(h.HexSum(), H::HexOf("abc"));
  h.Reset();
  EXPECT_EQ(h.HexSum(), H::HexOf(""));
}

}  // namespace vantor::hashx
