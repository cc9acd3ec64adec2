// A scope guard: runs a cleanup when the scope it guards is left, on every path, unless it
// was dismissed first.
//
//   iox::ScopeExit remove_temp([&] { (void)root.Remove(temp); });
//   ...
//   remove_temp.Dismiss();  // the temporary file became the real one
#pragma once

#include <utility>

namespace vantor::iox {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (armed_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // The cleanup will not run.
  void Dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace vantor::iox
