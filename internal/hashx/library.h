// The digests of the system's libcrypto, which has rounds written for each processor family
// (the SHA extensions, AVX2, AVX-512...) and so hashes bulk data at the speed of the best code
// for the processor it runs on. The library is loaded on first use, not when the program
// starts: most runs hash nothing, or only a few short texts, and loading it costs several
// milliseconds. SHA256 and SHA1 (block.h) hand a stream to it once it is longer than
// kBulkBytes, and keep to the rounds of their own for short ones and where the library cannot
// be loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::hashx {

// Which code the digests of this process use; for tests.
enum class Engine {
  Auto,     // libcrypto for streams past kBulkBytes, our own rounds for shorter ones
  Own,      // as if libcrypto could not be loaded: our own rounds for every stream
  Library,  // libcrypto for every stream, from its first byte
};
void ForceEngineForTesting(Engine engine);
// Every later call of the library's digests counts as failed; for tests of that failure.
void FailLibraryCallsForTesting(bool fail);
// Whether libcrypto could be loaded and computes each digest; for tests.
bool LibraryDigestsAvailableForTesting();

namespace detail {

enum class Algorithm { SHA1, SHA256 };

// A stream shorter than this is hashed by our own rounds: loading the library would cost
// more than it saves.
inline constexpr size_t kBulkBytes = size_t{64} << 10;

// How many bytes a stream may hold before it goes to libcrypto (kBulkBytes, 0 under
// Engine::Library).
size_t BulkThreshold();

// A digest of algorithm over pieces fed in order, as raw bytes; empty when it failed.
using SampleDigest = std::function<std::string(Algorithm, const std::vector<std::string_view>&)>;

// Whether digest gives what our own rounds give on "abc" and on streams of several blocks
// past kBulkBytes, whole and in uneven pieces. The library's digests are used only when they
// pass: one that is right on a few bytes and wrong on bulk data would go into plans and
// checks unnoticed.
bool AgreesWithOwnRounds(Algorithm algorithm, const SampleDigest& digest);

// A digest computed by libcrypto; empty until Open succeeds. Copies carry the state. A call
// of the library that fails once the digest started ends the run with a message naming the
// digest (no code can finish a stream whose bytes the library took).
class LibraryDigest {
 public:
  LibraryDigest() = default;
  ~LibraryDigest();
  LibraryDigest(const LibraryDigest& other);
  LibraryDigest& operator=(const LibraryDigest& other);
  LibraryDigest(LibraryDigest&& other) noexcept : ctx_(other.ctx_), algorithm_(other.algorithm_) {
    other.ctx_ = nullptr;
  }
  LibraryDigest& operator=(LibraryDigest&& other) noexcept;

  // Starts a digest of algorithm, loading libcrypto the first time; false when the library
  // (or the algorithm in it) is not there, and under Engine::Own.
  bool Open(Algorithm algorithm);
  bool IsOpen() const { return ctx_ != nullptr; }
  void Update(const void* data, size_t n);
  // Writes the digest of everything written so far to out (size bytes); the state is left as
  // it is.
  void Final(uint8_t* out, size_t size) const;

 private:
  void* ctx_ = nullptr;  // EVP_MD_CTX
  Algorithm algorithm_ = Algorithm::SHA256;
};

}  // namespace detail
}  // namespace vantor::hashx
