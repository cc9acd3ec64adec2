// Writers: where output goes. Results go to the output writer, progress and warnings to the
// error writer; nothing writes to std::cout directly.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::iox {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual errs::Error Write(std::string_view data) = 0;
  // The file descriptor behind the writer, or -1 when it is not an open file.
  virtual int Fd() const { return -1; }
};

using WriterPtr = std::shared_ptr<Writer>;

// Writes to a file descriptor it does not own.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  errs::Error Write(std::string_view data) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

// Collects everything written; safe to share between threads.
class StringWriter : public Writer {
 public:
  errs::Error Write(std::string_view data) override;
  std::string str() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// Discards everything.
class DiscardWriter : public Writer {
 public:
  errs::Error Write(std::string_view) override { return {}; }
};

WriterPtr Stdout();
WriterPtr Stderr();
WriterPtr Discard();

// True when the writer is an open file of the process that is a terminal.
bool IsTerminal(const Writer& w);

// Formats with the textx::Format verbs and writes.
template <class... A>
errs::Error Fprintf(Writer& w, std::string_view format, const A&... args) {
  return w.Write(textx::Sprintf(format, args...));
}

}  // namespace vantor::iox
