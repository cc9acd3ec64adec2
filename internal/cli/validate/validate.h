#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::validate {

// The top-level command "validate": the release-readiness report, with the legacy validators,
// "submission" and "app-content" as subcommands.
command::CommandPtr ValidateCommand();
command::CommandPtr SubmissionCommand();
command::CommandPtr AppContentCommand();

}  // namespace vantor::cli::validate
