#pragma once

#include <string>

#include "internal/cli/command/command.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/update/update.h"

namespace vantor::cli::update {

// The top-level command "update" (standalone mode only; the catalog leaves it out in relay
// mode).
command::CommandPtr UpdateCommand();

// The handler: checks the feed (always, bypassing the cache) and installs, hints or reports.
// Every message goes to the error stream.
errs::Error runUpdate(const ctx::Context& c, bool check, bool force);

// Downloads the release beside the executable, verifies it and moves it over the executable.
errs::Error selfUpdate(const ctx::Context& c, const std::string& executable, const vantor::update::UpdateInfo& info);

}  // namespace vantor::cli::update
