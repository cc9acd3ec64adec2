#pragma once

#include <functional>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/rootfs/files.h"

namespace vantor::workflow {

// Asks the context of a long pass over a workflow file (decoding it, validating its steps),
// when it has one, whether to go on: once a signal ended the run, the pass stops with that
// failure instead of going on to the end. Without a context nothing is asked. The first
// failure is kept.
class ContextGate {
 public:
  explicit ContextGate(const ctx::Context* c) : c_(c) {}
  // True once the context has ended; its failure is then Err().
  bool stop() {
    if (c_ != nullptr && !err_) err_ = rootfs::CheckPiece(*c_);
    return static_cast<bool>(err_);
  }
  const errs::Error& Err() const { return err_; }
  // For the JSON decoder: the same question, as its failure.
  std::function<errs::Error()> Asker() {
    if (c_ == nullptr) return nullptr;
    return [this]() -> errs::Error { return stop() ? err_ : errs::Error(); };
  }

 private:
  const ctx::Context* c_;
  errs::Error err_;
};

}  // namespace vantor::workflow
