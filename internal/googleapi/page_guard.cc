#include "internal/googleapi/page_guard.h"

#include <algorithm>
#include <utility>

#include "internal/googleapi/print.h"
#include "internal/httpx/body.h"
#include "internal/textx/format.h"

namespace vantor::googleapi {

std::string WalkBudgetError::Message() const {
  return textx::Sprintf("list answer exceeds %d MiB over %d pages; narrow the query", Budget >> 20, Pages);
}

errs::Result<jsonx::Value> PaginationGuard::Fetch(const ctx::Context& c, const Client& api, const Call& call) {
  ++fetched_;
  const int64_t budget = std::max<int64_t>(api.WalkAnswerBudget, 0);
  const int64_t left = std::max<int64_t>(budget - answer_bytes_, 0);
  // Below the one-answer cap, hitting the limit means the walk's budget is spent.
  const bool budget_bound = static_cast<uint64_t>(left) < kMaxAnswerBytes;
  const size_t limit = budget_bound ? static_cast<size_t>(left) : kMaxAnswerBytes;
  size_t read = 0;
  auto page = api.DoWithin(c, call, limit, &read);
  if (!page) {
    if (budget_bound && errs::As<httpx::BodyTooLargeError>(page.error())) {
      return errs::Make<WalkBudgetError>(budget, fetched_);
    }
    return page.error();
  }
  answer_bytes_ += static_cast<int64_t>(read);
  return page;
}

errs::Result<bool> PaginationGuard::Advance(std::string_view next_token) {
  ++calls_;
  std::string token = textx::TrimSpace(next_token);
  if (token.empty()) return true;
  if (seen_.count(token)) return errs::Errorf("pagination stopped: repeated page token after %d pages", calls_);
  if (calls_ >= limit_) return errs::Errorf("pagination stopped after reaching the %d-page limit", limit_);
  seen_.insert(std::move(token));
  return false;
}

PaginationGuard NewPaginationGuard() { return PaginationGuard(); }

errs::Result<jsonx::Value> AllPageItems(const ctx::Context& c, const Client& api, Call call,
                                        std::string_view items_key) {
  PaginationGuard guard = NewPaginationGuard();
  jsonx::Value all;
  PageOptions options;
  options.Guard = &guard;
  errs::Error err = api.Pages(
      c, std::move(call),
      [&all, items_key](jsonx::Value& page) {
        if (jsonx::Value* items = page.Find(items_key); items && items->is_array()) {
          for (jsonx::Value& item : items->items()) all.Append(NormalizeResource(std::move(item)));
        }
        return errs::Error();
      },
      options);
  if (err) return err;
  return all;
}

}  // namespace vantor::googleapi
