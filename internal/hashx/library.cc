#include "internal/hashx/library.h"

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal/errkind/exit_code.h"
#include "internal/hashx/sha1.h"
#include "internal/hashx/sha256.h"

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

constexpr const char* kNames[2] = {"SHA1", "SHA256"};
// The digests as messages name them.
constexpr const char* kDisplayNames[2] = {"SHA-1", "SHA-256"};

// What the library's digest of algorithm gives for pieces fed in order; empty when a call
// fails.
std::string libraryDigest(const DigestAPI& api, const EVP_MD* md, const std::vector<std::string_view>& pieces) {
  EVP_MD_CTX* ctx = api.ctx_new();
  if (ctx == nullptr) return std::string();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  bool ok = api.init(ctx, md, nullptr) == 1;
  for (std::string_view piece : pieces) ok = ok && api.update(ctx, piece.data(), piece.size()) == 1;
  ok = ok && api.final(ctx, out, &n) == 1;
  api.ctx_free(ctx);
  return ok ? std::string(reinterpret_cast<const char*>(out), n) : std::string();
}

// Our own rounds' digest of the pieces.
template <class Rounds>
std::string ownDigest(const std::vector<std::string_view>& pieces) {
  detail::BlockHash<Rounds> h;
  for (std::string_view piece : pieces) h.Update(piece);
  const auto d = h.Sum();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string ownDigest(detail::Algorithm algorithm, const std::vector<std::string_view>& pieces) {
  return algorithm == detail::Algorithm::SHA1 ? ownDigest<detail::SHA1Rounds>(pieces)
                                              : ownDigest<detail::SHA256Rounds>(pieces);
}

void libraryFailed(detail::Algorithm algorithm, const char* call);

}  // namespace

namespace detail {

bool AgreesWithOwnRounds(Algorithm algorithm, const SampleDigest& digest) {
  // "abc", and a stream of several blocks past kBulkBytes (the size at which the library
  // takes over), whole and in uneven pieces, so that partial blocks are carried between
  // writes. The bytes follow a fixed pseudo-random pattern, in which no run of equal blocks
  // hides a fault.
  std::string bulk(kBulkBytes * 3 + 1000, '\0');
  uint32_t x = 0x9e3779b9;
  for (char& ch : bulk) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ch = static_cast<char>(x);
  }
  const std::string_view b = bulk;
  const std::vector<std::vector<std::string_view>> samples = {
      {"abc"},
      {b},
      {b.substr(0, 1), b.substr(1, 63), b.substr(64, kBulkBytes + 5), b.substr(kBulkBytes + 69)},
  };
  for (const auto& pieces : samples) {
    const std::string want = ownDigest(algorithm, pieces);
    if (digest(algorithm, pieces) != want) return false;
  }
  return true;
}

}  // namespace detail

namespace {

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
    const auto algorithm = static_cast<detail::Algorithm>(i);
    auto library = [&](detail::Algorithm, const std::vector<std::string_view>& pieces) {
      return libraryDigest(*api, md, pieces);
    };
    if (md != nullptr && detail::AgreesWithOwnRounds(algorithm, library)) {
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

std::atomic<bool> fail_calls{false};

// The digest cannot fail once it started (no input is refused, and its state is fixed in
// size): a failure means the library is broken mid-stream. The bytes it was given are gone,
// so no other code can finish the digest, and a wrong digest would be worse than stopping:
// the run ends, saying which digest failed, with the failure exit code and no core dump.
void libraryFailed(detail::Algorithm algorithm, const char* call) {
  std::fflush(nullptr);
  const std::string text = std::string("Error: the system library's ") + kDisplayNames[static_cast<int>(algorithm)] +
                           " digest failed in " + call +
                           "; vantor stopped rather than use a digest it cannot trust\n";
  ssize_t r = ::write(STDERR_FILENO, text.data(), text.size());
  (void)r;
  std::_Exit(errkind::kExitFailure);
}

bool failed(int rc) { return rc != 1 || fail_calls.load(std::memory_order_relaxed); }

}  // namespace

void ForceEngineForTesting(Engine engine) { forced.store(engine, std::memory_order_relaxed); }

void FailLibraryCallsForTesting(bool fail) { fail_calls.store(fail, std::memory_order_relaxed); }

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
  algorithm_ = other.algorithm_;
  return *this;
}

LibraryDigest& LibraryDigest::operator=(LibraryDigest&& other) noexcept {
  if (this != &other) {
    if (ctx_ != nullptr) api()->ctx_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = other.ctx_;
    algorithm_ = other.algorithm_;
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
  algorithm_ = algorithm;
  if (a->init(static_cast<EVP_MD_CTX*>(ctx_), md, nullptr) != 1) {
    a->err_clear_error();
    a->ctx_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = nullptr;
    return false;
  }
  return true;
}

void LibraryDigest::Update(const void* data, size_t n) {
  if (n > 0 && failed(api()->update(static_cast<EVP_MD_CTX*>(ctx_), data, n))) {
    libraryFailed(algorithm_, "EVP_DigestUpdate");
  }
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
  const bool ok = !failed(a.final(copy, digest, &n)) && n == size;
  a.ctx_free(copy);
  if (!ok) libraryFailed(algorithm_, "EVP_DigestFinal_ex");
  std::memcpy(out, digest, size);
}

}  // namespace detail
}  // namespace vantor::hashx
