#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::otpoffers {

// The top-level command "otp-offers".
command::CommandPtr OTPOffersCommand();

}  // namespace vantor::cli::otpoffers
