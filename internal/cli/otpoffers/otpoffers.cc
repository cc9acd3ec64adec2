#include "internal/cli/otpoffers/otpoffers.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::otpoffers {

command::CommandPtr OTPOffersCommand() {
  return shared::NewGroup("otp-offers", "vantor otp-offers <subcommand> [flags]", "Manage one-time product purchase option offers.", "", {});
}

}  // namespace vantor::cli::otpoffers
