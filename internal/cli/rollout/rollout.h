#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::rollout {

// The group "rollout": halt, resume, update and complete, each changing the staged rollout of
// one track in an edit of its own.
command::CommandPtr RolloutCommand();

command::CommandPtr HaltCommand();
command::CommandPtr ResumeCommand();
command::CommandPtr UpdateCommand();
command::CommandPtr CompleteCommand();

}  // namespace vantor::cli::rollout
