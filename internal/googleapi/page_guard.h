// A guard against page walks that never end or grow without bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/googleapi/call.h"
#include "internal/jsonx/value.h"

namespace vantor::googleapi {

// A walk read more answer bytes than its budget allows:
// "list answer exceeds 256 MiB over 6 pages; narrow the query".
class WalkBudgetError : public errs::ErrorNode {
 public:
  WalkBudgetError(int64_t budget, int pages) : Budget(budget), Pages(pages) {}
  std::string Message() const override;
  int64_t Budget;  // bytes
  int Pages;       // pages asked for, the one that went past the budget included
};

// One walk of pages: fetches each page within what is left of the walk's budget of decoded
// answer bytes, and stops walks that never end: a repeated page token, or more pages than
// the limit. Every walk over pages of a list has one, fresh.
class PaginationGuard {
 public:
  static constexpr int kDefaultLimit = 1000;

  // Sends one page's call and decodes its answer as Client::Do does, reading it only as far
  // as the walk's budget (the client's WalkAnswerBudget, over every page fetched so far)
  // allows: an answer that takes the walk past it is not read further and fails with a
  // WalkBudgetError, so the walk stops before any further page is asked for.
  errs::Result<jsonx::Value> Fetch(const ctx::Context& c, const Client& api, const Call& call);

  // Counts a fetched page. A blank next token: done (true). A token seen before or the
  // page limit reached: a failure. Otherwise false, and the caller fetches the next page.
  errs::Result<bool> Advance(std::string_view next_token);

 private:
  std::unordered_set<std::string> seen_;
  int calls_ = 0;
  int limit_ = kDefaultLimit;
  int fetched_ = 0;
  int64_t answer_bytes_ = 0;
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
