#include "internal/playclient/rsa_key.h"

#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <cstdint>
#include <string>

namespace vantor::playclient {

namespace {

// The libcrypto functions in use, bound at run time. The declarations of the OpenSSL headers
// give the types only (decltype does not reference the symbols), so the program does not
// link libcrypto.
struct CryptoAPI {
  std::string load_error;
  decltype(&::BIO_new_mem_buf) bio_new_mem_buf = nullptr;
  decltype(&::BIO_free) bio_free = nullptr;
  decltype(&::PEM_read_bio_PrivateKey) pem_read_bio_private_key = nullptr;
  decltype(&::d2i_AutoPrivateKey) d2i_auto_private_key = nullptr;
  decltype(&::EVP_PKEY_get_base_id) pkey_get_base_id = nullptr;
  decltype(&::EVP_PKEY_free) pkey_free = nullptr;
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_DigestSignInit) digest_sign_init = nullptr;
  decltype(&::EVP_DigestSign) digest_sign = nullptr;
  decltype(&::ERR_clear_error) err_clear_error = nullptr;
};

template <class F>
void bind(void* lib, const char* name, F& fn, std::string& err) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn && err.empty()) err = std::string("load libcrypto: missing ") + name;
}

const CryptoAPI& crypto() {
  static const CryptoAPI* api = [] {
    auto* a = new CryptoAPI();  // kept for the life of the process
    void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      a->load_error = std::string("load libcrypto: ") + (why ? why : "libcrypto.so.3 not found");
      return a;
    }
    std::string& e = a->load_error;
    bind(lib, "BIO_new_mem_buf", a->bio_new_mem_buf, e);
    bind(lib, "BIO_free", a->bio_free, e);
    bind(lib, "PEM_read_bio_PrivateKey", a->pem_read_bio_private_key, e);
    bind(lib, "d2i_AutoPrivateKey", a->d2i_auto_private_key, e);
    bind(lib, "EVP_PKEY_get_base_id", a->pkey_get_base_id, e);
    bind(lib, "EVP_PKEY_free", a->pkey_free, e);
    bind(lib, "EVP_MD_CTX_new", a->md_ctx_new, e);
    bind(lib, "EVP_MD_CTX_free", a->md_ctx_free, e);
    bind(lib, "EVP_sha256", a->sha256, e);
    bind(lib, "EVP_DigestSignInit", a->digest_sign_init, e);
    bind(lib, "EVP_DigestSign", a->digest_sign, e);
    bind(lib, "ERR_clear_error", a->err_clear_error, e);
    return a;
  }();
  return *api;
}

// Refuses every passphrase prompt: an encrypted key fails instead of reading the terminal.
int noPassphrase(char*, int, int, void*) { return -1; }

bool hasPEMBlock(std::string_view key) { return key.find("-----BEGIN") != std::string_view::npos; }

}  // namespace

errs::Result<std::shared_ptr<const RSAKey>> RSAKey::Parse(std::string_view key) {
  const CryptoAPI& api = crypto();
  if (!api.load_error.empty()) return errs::New(api.load_error);
  if (key.size() > INT_MAX) return errs::New("private key should be a PEM or plain PKCS1 or PKCS8");
  EVP_PKEY* pkey = nullptr;
  if (hasPEMBlock(key)) {
    BIO* bio = api.bio_new_mem_buf(key.data(), static_cast<int>(key.size()));
    if (bio != nullptr) {
      pkey = api.pem_read_bio_private_key(bio, nullptr, noPassphrase, nullptr);
      api.bio_free(bio);
    }
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    pkey = api.d2i_auto_private_key(nullptr, &p, static_cast<long>(key.size()));
  }
  if (pkey == nullptr) {
    api.err_clear_error();
    return errs::New("private key should be a PEM or plain PKCS1 or PKCS8");
  }
  if (api.pkey_get_base_id(pkey) != EVP_PKEY_RSA) {
    api.pkey_free(pkey);
    return errs::New("private key is invalid");
  }
  return std::shared_ptr<const RSAKey>(new RSAKey(pkey));
}

RSAKey::~RSAKey() {
  if (pkey_ != nullptr) crypto().pkey_free(static_cast<EVP_PKEY*>(pkey_));
}

errs::Result<std::string> RSAKey::SignSHA256(std::string_view data) const {
  const CryptoAPI& api = crypto();
  EVP_MD_CTX* md = api.md_ctx_new();
  if (md == nullptr) return errs::New("sign: out of memory");
  std::string sig;
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  bool ok = api.digest_sign_init(md, nullptr, api.sha256(), nullptr, static_cast<EVP_PKEY*>(pkey_)) == 1 &&
            api.digest_sign(md, nullptr, &len, in, data.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = api.digest_sign(md, reinterpret_cast<unsigned char*>(sig.data()), &len, in, data.size()) == 1;
    sig.resize(len);
  }
  api.md_ctx_free(md);
  if (!ok) {
    api.err_clear_error();
    return errs::New("sign: RSA-SHA256 signing failed");
  }
  return sig;
}

}  // namespace vantor::playclient
