#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::publish {

// The top-level command "publish" and its one leaf "publish track": the readiness report as a
// gate, then the release workflow.
command::CommandPtr PublishCommand();
command::CommandPtr TrackCommand();

}  // namespace vantor::cli::publish
