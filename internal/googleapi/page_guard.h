// A guard against page walks that never end.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/errs/errors.h"

namespace vantor::googleapi {

// Stops page walks that never end: a repeated page token, or more pages than the limit.
class PaginationGuard {
 public:
  static constexpr int kDefaultLimit = 1000;

  // Counts a fetched page. A blank next token: done (true). A token seen before or the
  // page limit reached: a failure. Otherwise false, and the caller fetches the next page.
  errs::Result<bool> Advance(std::string_view next_token);

 private:
  std::unordered_set<std::string> seen_;
  int calls_ = 0;
  int limit_ = kDefaultLimit;
};

// A fresh guard with the limit of 1000 pages.
PaginationGuard NewPaginationGuard();

}  // namespace vantor::googleapi
