#include "internal/googleapi/page_guard.h"

#include <utility>

#include "internal/googleapi/print.h"
#include "internal/textx/format.h"

namespace vantor::googleapi {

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
  options.Guard = [&guard](const std::string& next) { return guard.Advance(next); };
  errs::Error err = api.Pages(
      c, std::move(call),
      [&all, items_key](const jsonx::Value& page) {
        if (const jsonx::Value* items = page.Find(items_key); items && items->is_array()) {
          for (const jsonx::Value& item : items->items()) all.Append(NormalizeResource(item));
        }
        return errs::Error();
      },
      options);
  if (err) return err;
  return all;
}

}  // namespace vantor::googleapi
