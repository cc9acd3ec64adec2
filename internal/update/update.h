// Self-update: the update check and its hint.
#pragma once

#include <string>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"

namespace vantor::update {

// True when VANTOR_NO_UPDATE is "1", "yes" or "true".
bool Disabled();

struct CheckResult {
  std::string Current;
  std::string Latest;
  bool UpdateAvailable = false;
};

// Asks the release feed whether a newer version than current exists.
errs::Result<CheckResult> CheckForUpdate(const ctx::Context& c, const std::string& current, bool skip, bool force);
// Writes the update hint for a check result.
void PrintUpdateMessageTo(iox::Writer& w, const CheckResult& result);

}  // namespace vantor::update
