// The relay-mode commands that ask the Corvane backend itself: `vantor accounts` lists the
// Team's connected Google Play accounts, `vantor app check` tells whether an account of the
// Team can manage an app, or fails with the task cards an agent has to send.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/corvane/client.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::corvane {

// The top-level command "accounts".
command::CommandPtr AccountsCommand();

// The group "app" and its subcommand "check".
command::CommandPtr AppCommand();
command::CommandPtr appCheckCommand();

// The value as JSON indented by two spaces and a line break, on the context's output writer.
errs::Error writeJSON(const ctx::Context& c, const jsonx::Value& value);

}  // namespace vantor::cli::corvane
