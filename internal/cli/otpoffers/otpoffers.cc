#include "internal/cli/otpoffers/otpoffers.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::otpoffers {

command::CommandPtr OTPOffersCommand() {
  return shared::NewGroup({.Name = "otp-offers", .ShortUsage = "vantor otp-offers <subcommand> [flags]"});
}

}  // namespace vantor::cli::otpoffers
