#include "internal/hashx/beside.h"

#include <algorithm>
#include <system_error>

namespace vantor::hashx {

SHA256Beside::~SHA256Beside() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SHA256Beside::WriteAt(int64_t offset, const void* data, size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  if (offset > taken_) return;  // a gap: nothing after it can be placed
  const auto skip = static_cast<uint64_t>(taken_ - offset);
  if (skip >= n) return;  // read again: taken already
  const char* p = static_cast<const char*>(data) + skip;
  n -= static_cast<size_t>(skip);
  while (n > 0) {
    if (current_.capacity() < kBufferSize) {
      room_.wait(lock, [&] { return !spare_.empty() || buffers_ < kBuffers; });
      if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
      } else {
        ++buffers_;
        current_.reserve(kBufferSize);
      }
    }
    const size_t take = std::min(n, kBufferSize - current_.size());
    current_.insert(current_.end(), p, p + take);
    p += take;
    n -= take;
    taken_ += static_cast<int64_t>(take);
    if (current_.size() == kBufferSize) handOver();
  }
}

int64_t SHA256Beside::Taken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return taken_;
}

std::string SHA256Beside::HexSum() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!current_.empty()) handOver();
  room_.wait(lock, [&] { return full_.empty() && !hashing_; });
  return sha_.HexSum();
}

void SHA256Beside::handOver() {
  if (!thread_.joinable() && !no_thread_ && current_.size() == kBufferSize) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
      no_thread_ = true;
    }
  }
  if (!thread_.joinable()) {
    // No thread (a short stream, or none could be started): hashed here, the buffer kept.
    sha_.Update(current_.data(), current_.size());
    current_.clear();
    return;
  }
  full_.push_back(std::move(current_));
  current_ = buffer();
  work_.notify_one();
}

void SHA256Beside::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !full_.empty(); });
    if (stop_) return;
    buffer b = std::move(full_.front());
    full_.pop_front();
    hashing_ = true;
    lock.unlock();
    sha_.Update(b.data(), b.size());
    lock.lock();
    hashing_ = false;
    b.clear();
    spare_.push_back(std::move(b));
    room_.notify_all();
  }
}

}  // namespace vantor::hashx
