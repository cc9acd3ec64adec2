// RSA private keys of service accounts and their RS256 signatures (RSASSA-PKCS1-v1_5 with
// SHA-256), through OpenSSL 3's EVP interface. libcrypto is loaded on first use, not linked:
// most runs of the program never sign anything and should not pay for loading it at start.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::playclient {

class RSAKey {
 public:
  // A PEM block ("PRIVATE KEY" in PKCS #8 or "RSA PRIVATE KEY" in PKCS #1) or the bare DER
  // bytes of either. Encrypted keys are refused (nothing is ever asked on the terminal).
  // Failures never quote the key: "private key should be a PEM or plain PKCS1 or PKCS8",
  // "private key is invalid" (not an RSA key), or libcrypto that cannot be loaded.
  static errs::Result<std::shared_ptr<const RSAKey>> Parse(std::string_view key);

  ~RSAKey();
  RSAKey(const RSAKey&) = delete;
  RSAKey& operator=(const RSAKey&) = delete;

  // The RS256 signature of data. Safe to call from several threads at once.
  errs::Result<std::string> SignSHA256(std::string_view data) const;

 private:
  explicit RSAKey(void* pkey) : pkey_(pkey) {}
  void* pkey_;  // EVP_PKEY*
};

}  // namespace vantor::playclient
