// A SHA-256 of a byte stream computed beside the reading of it, on a thread of its own. The
// reader (an upload sending a file) hands each piece over as it reads it and pays a copy, not
// the hashing: reading and hashing overlap, and the whole takes about as long as the slower of
// the two, with no second pass over the stream.
//
//   hashx::SHA256Beside digest;
//   digest.WriteAt(offset, piece.data(), piece.size());   // as each piece is read
//   ...
//   if (digest.Taken() == length) compare(digest.HexSum());
//
// Pieces are placed by their offset in the stream, so a reader that reads a stretch again (a
// chunk sent once more) may hand it over again: what lies before the bytes already taken is
// skipped. A piece that starts past them is not taken (it would leave a gap): Taken() says
// how far the digest reaches, and a caller that needs more reads the rest itself.
//
// Memory stays flat: at most kBuffers buffers of kBufferSize bytes wait for the hashing
// thread, and WriteAt waits for it when all of them are full. The thread starts with the
// first full buffer, so a short stream is hashed on the caller's thread by HexSum; when no
// thread can be started, the buffers are hashed on the writer's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/hashx/sha256.h"

namespace vantor::hashx {

class SHA256Beside {
 public:
  static constexpr size_t kBufferSize = size_t{1} << 20;
  static constexpr size_t kBuffers = 4;

  SHA256Beside() = default;
  // Stops the hashing thread; what still waits is dropped.
  ~SHA256Beside();
  SHA256Beside(const SHA256Beside&) = delete;
  SHA256Beside& operator=(const SHA256Beside&) = delete;

  // Takes the bytes of [offset, offset + n) that follow the bytes taken so far. Safe to call
  // from any thread.
  void WriteAt(int64_t offset, const void* data, size_t n);
  // How many bytes from the start of the stream the digest covers.
  int64_t Taken() const;
  // Waits until every byte taken is hashed; the digest of them as 64 lower-case hexadecimal
  // digits. Writing may go on afterwards.
  std::string HexSum();

 private:
  using buffer = std::vector<char>;
  // Under mu_: hands the current buffer to the hashing thread, starting it with the first
  // full buffer, or hashes it here when there is no thread; the next write takes a fresh one.
  void handOver();
  void loop();

  mutable std::mutex mu_;
  std::condition_variable work_;  // the thread: a buffer to hash, or stop
  std::condition_variable room_;  // writers and HexSum: a buffer free, or the queue drained
  SHA256 sha_;                    // written by the one who hashes (the thread, or under mu_)
  buffer current_;                // being filled
  std::deque<buffer> full_;       // waiting to be hashed, in order
  std::vector<buffer> spare_;     // hashed and free again
  size_t buffers_ = 0;            // buffers made so far (at most kBuffers)
  bool hashing_ = false;          // the thread is hashing a buffer it took
  bool stop_ = false;
  bool no_thread_ = false;  // starting the thread failed: hash on the writer's thread
  int64_t taken_ = 0;
  std::thread thread_;
};

}  // namespace vantor::hashx
