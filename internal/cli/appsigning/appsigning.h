// The app-signing commands: sealed plans of enterprise self-hosted Cloud KMS enrolment and
// key rotation, made offline, and the once-only apply of such a plan with its receipt.
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::appsigning {

// The top-level command "app-signing".
command::CommandPtr AppSigningCommand();

// Its leaves: plan-enroll, plan-rotation and apply.
command::CommandPtr EnrollPlanCommand();
command::CommandPtr RotatePlanCommand();
command::CommandPtr ApplyCommand();

}  // namespace vantor::cli::appsigning
