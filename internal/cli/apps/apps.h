// `vantor apps list`: the apps that the tool's Google identity can see (the service account
// in standalone mode, the Team's account chosen by the Corvane backend in relay mode), from
// the Play Developer Reporting API's apps.search, one page or all of them.
#pragma once

#include "internal/cli/command/command.h"
#include "internal/cli/runtime/runtime.h"

namespace vantor::cli::apps {

// The top-level command "apps" with its one subcommand "list". Neither constructor reads the
// runtime.
command::CommandPtr AppsCommand(runtime::RuntimePtr rt);
// `vantor apps list`.
command::CommandPtr ListCommand(runtime::RuntimePtr rt);

}  // namespace vantor::cli::apps
