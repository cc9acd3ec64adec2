#include "internal/update/update.h"

#include <cstdlib>

#include "internal/textx/format.h"

namespace vantor::update {

bool Disabled() {
  const char* v = std::getenv("VANTOR_NO_UPDATE");
  std::string s = textx::ToLower(textx::TrimSpace(v ? v : ""));
  return s == "1" || s == "yes" || s == "true";
}

// The release feed and its cache come with the self-update change; until then no update is
// ever reported.
errs::Result<CheckResult> CheckForUpdate(const ctx::Context&, const std::string& current, bool, bool) {
  CheckResult r;
  r.Current = current;
  return r;
}

void PrintUpdateMessageTo(iox::Writer&, const CheckResult&) {}

}  // namespace vantor::update
