// The release command: a bundle or APK published to a track in one step, with the store
// listings, screenshots and release notes of local files (the workflow is in pipeline.h).
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::release {

// The top-level command "release".
command::CommandPtr ReleaseCommand();

}  // namespace vantor::cli::release
