// Test support for the digests of hashx (include from *_test.cc only).
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "internal/hashx/library.h"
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

// Streams around and past the length up to which a digest holds its bytes (then hands them to
// libcrypto, or to our own rounds where the library is not used) agree with OpenSSL's digest
// md, whole and in uneven pieces with Sum between them; a copy made while the bytes are held,
// and one made after they went on in bulk, each go on from where they were copied; Reset after
// bulk starts over.
template <class H>
void ExpectBulkStreamsMatchOpenSSL(const EVP_MD* md) {
  const size_t bulk = detail::kBulkBytes;
  std::mt19937 rng(13);
  std::string data(3 * bulk + 1001, '\0');
  for (char& ch : data) ch = static_cast<char>(rng());
  auto want = [&](std::string_view msg) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out, &n, md, nullptr), 1);
    return textx::EncodeHex(out, n);
  };
  const std::string whole = want(data);
  for (size_t len : {bulk - 1, bulk, bulk + 1, data.size()}) {
    EXPECT_EQ(H::HexOf(std::string_view(data).substr(0, len)), want(std::string_view(data).substr(0, len))) << len;
  }
  H h;
  std::optional<H> held, in_bulk;
  size_t held_at = 0, bulk_at = 0;
  size_t pos = 0, step = 1;
  while (pos < data.size()) {
    const size_t k = std::min(step, data.size() - pos);
    h.Update(data.data() + pos, k);
    pos += k;
    step = step * 5 % 40009 + 1;
    ASSERT_EQ(h.HexSum(), want(std::string_view(data).substr(0, pos))) << pos;
    if (!held && pos > bulk / 2 && pos <= bulk) held.emplace(h), held_at = pos;
    if (!in_bulk && pos > 2 * bulk) in_bulk.emplace(h), bulk_at = pos;
  }
  EXPECT_EQ(h.HexSum(), whole);
  ASSERT_TRUE(held && in_bulk);
  held->Update(std::string_view(data).substr(held_at));
  EXPECT_EQ(held->HexSum(), whole);
  in_bulk->Update(std::string_view(data).substr(bulk_at));
  EXPECT_EQ(in_bulk->HexSum(), whole);
  H assigned;
  assigned.Update("x");
  assigned = *in_bulk;
  EXPECT_EQ(assigned.HexSum(), whole);
  h.Reset();
  h.Update("abc");
  EXPECT_EQ(h.HexSum(), want("abc"));
}

}  // namespace vantor::hashx
