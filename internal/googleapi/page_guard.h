// A guard against page walks that never end.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/googleapi/call.h"
#include "internal/jsonx/value.h"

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

// The items of every page, for list commands with "fetch all pages": the call is sent page
// after page behind a fresh PaginationGuard, and the elements of each page's items_key list
// are gathered in order, each as NormalizeResource prints it. Null when no page held any (as
// a list that was never filled prints). The first failure of a call or of the guard is
// returned as it is.
errs::Result<jsonx::Value> AllPageItems(const ctx::Context& c, const Client& api, Call call,
                                        std::string_view items_key);

}  // namespace vantor::googleapi
