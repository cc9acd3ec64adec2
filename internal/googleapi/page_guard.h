// A guard against page walks that never end or grow without bound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// The size of a page's answer from which the next page is not fetched while it is used
// (8 MiB; real pages take a few hundred KiB).
inline constexpr size_t kFetchAheadAfterBytes = size_t{8} << 20;

// One walk of pages: fetches each page within what is left of the walk's budget of decoded
// answer bytes, and stops walks that never end: a repeated page token, or more pages than
// the limit. Every walk over pages of a list has one, fresh.
class PaginationGuard {
 public:
  static constexpr int kDefaultLimit = 1000;

  PaginationGuard();
  PaginationGuard(PaginationGuard&&) noexcept;
  PaginationGuard& operator=(PaginationGuard&&) noexcept;
  ~PaginationGuard();

  // Sends one page's call and decodes its answer as Client::Do does, reading it only as far
  // as the walk's budget (the client's WalkAnswerBudget, over every page fetched so far)
  // allows: an answer that takes the walk past it is not read further (not at all when its
  // declared length shows it) and fails with a WalkBudgetError, so the walk stops before any
  // further page is asked for.
  errs::Result<jsonx::Value> Fetch(const ctx::Context& c, const Client& api, const Call& call);

  // Counts a fetched page. A blank next token: done (true). A token seen before or the
  // page limit reached: a failure. Otherwise false, and the caller fetches the next page.
  errs::Result<bool> Advance(std::string_view next_token);
  // Whether Advance(next_token) would return false (the walk goes on), without counting it.
  bool WouldGoOn(std::string_view next_token) const;

  // A walk of pages, each fetched through the guard.
  struct Walk {
    Call First;
    // Uses a decoded page and returns the call of the page after it: nullopt when the walk is
    // done. Advance is the function's to call.
    std::function<errs::Result<std::optional<Call>>(jsonx::Value& page)> Use{};
    // The call Use will return for the page whose answer text this is, when the text shows it
    // without decoding (nullopt when there is none or it cannot be told). Never called while
    // Use runs.
    std::function<std::optional<Call>(std::string_view answer)> Guess{};
  };
  // Runs the walk: the first call is fetched (Fetch), the page given to Use, the call it
  // returns fetched, and so on; returns the first failure of a fetch or of Use. The pages'
  // requests, results and failures are those of that loop, but the next page's request goes
  // out as soon as Guess names it: that page is fetched while Use runs, on a thread of the
  // guard's, for the page before. A guess that Use then contradicts costs one request whose
  // answer is dropped; so does a page that fails to decode or to be used. Guess is not asked
  // after a page of kFetchAheadAfterBytes or more, nor once what is left of the walk's budget
  // is below the one-answer cap (kMaxAnswerBytes): the page after a large page, and a page
  // that could pass the budget, are asked for only after the page before has been used. A
  // page's answer text is let go once decoded, before Use runs.
  errs::Error RunWalk(const ctx::Context& c, const Client& api, const Walk& walk);

 private:
  class Runner;
  // A page's answer as read, before the walk counts it.
  struct Read {
    errs::Result<AnswerText> answer;
    int64_t budget = 0;  // the walk's, in bytes
    bool budget_bound = false;
  };
  // What is left of the walk's budget, in bytes.
  int64_t left(const Client& api) const;
  // Whether the next page read could take the walk past its budget: what is left of it is
  // below the one-answer cap.
  bool budgetBound(const Client& api) const;
  // Whether the page after one of page_bytes may be fetched while that one is used.
  bool mayFetchAhead(const Client& api, size_t page_bytes) const;
  // Reads the call's answer within what is left of the walk's budget; counts nothing.
  Read read(const ctx::Context& c, const Client& api, const Call& call) const;
  // Counts a page read (a page asked for, its bytes against the budget) and returns its
  // answer, or the failure the walk reports for it.
  errs::Result<AnswerText> count(Read r);

  std::unordered_set<std::string> seen_;
  int calls_ = 0;
  int limit_ = kDefaultLimit;
  int fetched_ = 0;
  int64_t answer_bytes_ = 0;
  std::unique_ptr<Runner> runner_;  // started by the first walk that guesses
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
