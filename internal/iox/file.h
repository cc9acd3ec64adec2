// Owned file descriptors and whole-file reads: the one owner of a descriptor that the other
// packages hold, and the reads that take the rest of an open file or a whole file by path.
#pragma once

#include <string>

#include "internal/errs/errors.h"

namespace vantor::iox {

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the owner is empty afterwards.
  int Release();
  // Closes the descriptor; 0 or the errno of close. A second call does nothing.
  int Close();

 private:
  int fd_ = -1;
};

// The rest of the open file fd, read to its end; name is for messages ("read <name>: ...").
// A regular file's size is reserved up front.
errs::Result<std::string> ReadAll(int fd, const std::string& name);

// Opens path (links followed, any kind of file) and reads it whole, with path errors as
// failures ("open x: no such file or directory").
errs::Result<std::string> ReadFile(const std::string& path);

}  // namespace vantor::iox
