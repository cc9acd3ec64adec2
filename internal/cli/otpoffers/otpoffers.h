#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::otpoffers {

command::CommandPtr ListCommand();
command::CommandPtr ActivateCommand();
command::CommandPtr DeactivateCommand();
command::CommandPtr CancelCommand();
command::CommandPtr BatchGetCommand();
// Offers are created and changed only through batch-update.
command::CommandPtr BatchUpdateCommand();
command::CommandPtr BatchUpdateStatesCommand();
command::CommandPtr BatchDeleteCommand();

// The top-level command "otp-offers".
command::CommandPtr OTPOffersCommand();

}  // namespace vantor::cli::otpoffers
