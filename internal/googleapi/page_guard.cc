#include "internal/googleapi/page_guard.h"

#include <utility>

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

}  // namespace vantor::googleapi
