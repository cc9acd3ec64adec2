#include "internal/hashx/library.h"

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vantor::hashx {
namespace {

std::atomic<Engine> forced{Engine::Auto};

// The libcrypto functions in use, bound at run time. The declarations of the OpenSSL headers
// give the types only (decltype does not reference the symbols), so the program does not link
// libcrypto.
struct DigestAPI {
  decltype(&::EVP_MD_fetch) md_fetch = nullptr;
  decltype(&::EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&::EVP_MD_CTX_copy_ex) ctx_copy = nullptr;
  decltype(&::EVP_DigestInit_ex) init = nullptr;
  decltype(&::EVP_DigestUpdate) update = nullptr;
  decltype(&::EVP_DigestFinal_ex) final = nullptr;
  decltype(&::ERR_clear_error) err_clear_error = nullptr;
  // Per algorithm (detail::Algorithm as index): fetched once, kept for the life of the
  // process; null when the library lacks it or computes it wrong.
  const EVP_MD* md[2] = {nullptr, nullptr};
};

template <class F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// The digest of "abc" by each algorithm: a library that gives another is not used.
constexpr const char* kAbc[2] = {
    "\xa9\x99\x3e\x36\x47\x06\x81\x6a\xba\x3e\x25\x71\x78\x50\xc2\x6c\x9c\xd0\xd8\x9d",
    "\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61"
    "\xf2\x00\x15\xad",
};
constexpr unsigned kSizes[2] = {20, 32};
constexpr const char* kNames[2] = {"SHA1", "SHA256"};

bool computesAbc(const DigestAPI& api, const EVP_MD* md, int index) {
  EVP_MD_CTX* ctx = api.ctx_new();
  if (ctx == nullptr) return false;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const bool ok = api.init(ctx, md, nullptr) == 1 && api.update(ctx, "abc", 3) == 1 && api.final(ctx, out, &n) == 1 &&
                  n == kSizes[index] && std::memcmp(out, kAbc[index], n) == 0;
  api.ctx_free(ctx);
  return ok;
}

// Null when libcrypto cannot be loaded, or has neither digest.
const DigestAPI* loadAPI() {
  void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  auto* api = new DigestAPI();  // kept for the life of the process, as the library is
  if (!bind(lib, "EVP_MD_fetch", api->md_fetch) || !bind(lib, "EVP_MD_CTX_new", api->ctx_new) ||
      !bind(lib, "EVP_MD_CTX_free", api->ctx_free) || !bind(lib, "EVP_MD_CTX_copy_ex", api->ctx_copy) ||
      !bind(lib, "EVP_DigestInit_ex", api->init) || !bind(lib, "EVP_DigestUpdate", api->update) ||
      !bind(lib, "EVP_DigestFinal_ex", api->final) || !bind(lib, "ERR_clear_error", api->err_clear_error)) {
    delete api;
    return nullptr;
  }
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    EVP_MD* md = api->md_fetch(nullptr, kNames[i], nullptr);
    if (md != nullptr && computesAbc(*api, md, i)) {
      api->md[i] = md;
      any = true;
    }
  }
  api->err_clear_error();  // a configuration without a digest leaves its failure queued
  if (!any) {
    delete api;
    return nullptr;
  }
  return api;
}

const DigestAPI* api() {
  static const DigestAPI* loaded = loadAPI();
  return loaded;
}

// The digest cannot fail once it started (no input is refused, and its state is fixed in
// size); a failure means the library is broken, and a wrong digest would be worse than
// stopping.
void check(int rc) {
  if (rc != 1) std::abort();
}

}  // namespace

void ForceEngineForTesting(Engine engine) { forced.store(engine, std::memory_order_relaxed); }

bool LibraryDigestsAvailableForTesting() {
  const DigestAPI* a = api();
  return a != nullptr && a->md[0] != nullptr && a->md[1] != nullptr;
}

namespace detail {

size_t BulkThreshold() { return forced.load(std::memory_order_relaxed) == Engine::Library ? 0 : kBulkBytes; }

LibraryDigest::~LibraryDigest() {
  if (ctx_ != nullptr) api()->ctx_free(static_cast<EVP_MD_CTX*>(ctx_));
}

LibraryDigest::LibraryDigest(const LibraryDigest& other) { *this = other; }

LibraryDigest& LibraryDigest::operator=(const LibraryDigest& other) {
  if (this == &other) return *this;
  if (other.ctx_ == nullptr) {
    *this = LibraryDigest();
    return *this;
  }
  const DigestAPI& a = *api();
  if (ctx_ == nullptr) {
    ctx_ = a.ctx_new();
    if (ctx_ == nullptr) throw std::bad_alloc();
  }
  if (a.ctx_copy(static_cast<EVP_MD_CTX*>(ctx_), static_cast<const EVP_MD_CTX*>(other.ctx_)) != 1) {
    throw std::bad_alloc();
  }
  return *this;
}

LibraryDigest& LibraryDigest::operator=(LibraryDigest&& other) noexcept {
  if (this != &other) {
    if (ctx_ != nullptr) api()->ctx_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = other.ctx_;
    other.ctx_ = nullptr;
  }
  return *this;
}

bool LibraryDigest::Open(Algorithm algorithm) {
  if (forced.load(std::memory_order_relaxed) == Engine::Own) return false;
  const DigestAPI* a = api();
  const EVP_MD* md = a ? a->md[static_cast<int>(algorithm)] : nullptr;
  if (md == nullptr) return false;
  if (ctx_ == nullptr) {
    ctx_ = a->ctx_new();
    if (ctx_ == nullptr) return false;
  }
  if (a->init(static_cast<EVP_MD_CTX*>(ctx_), md, nullptr) != 1) {
    a->err_clear_error();
    a->ctx_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = nullptr;
    return false;
  }
  return true;
}

void LibraryDigest::Update(const void* data, size_t n) {
  if (n > 0) check(api()->update(static_cast<EVP_MD_CTX*>(ctx_), data, n));
}

void LibraryDigest::Final(uint8_t* out, size_t size) const {
  const DigestAPI& a = *api();
  EVP_MD_CTX* copy = a.ctx_new();
  if (copy == nullptr) throw std::bad_alloc();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (a.ctx_copy(copy, static_cast<const EVP_MD_CTX*>(ctx_)) != 1) {
    a.ctx_free(copy);
    throw std::bad_alloc();
  }
  const bool ok = a.final(copy, digest, &n) == 1 && n == size;
  a.ctx_free(copy);
  check(ok ? 1 : 0);
  std::memcpy(out, digest, size);
}

}  // namespace detail
}  // namespace vantor::hashx
