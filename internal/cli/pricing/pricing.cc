#include "internal/cli/pricing/pricing.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::pricing {

command::CommandPtr PricingCommand() {
  return shared::NewGroup({.Name = "pricing", .ShortUsage = "vantor pricing <subcommand> [flags]"});
}

}  // namespace vantor::cli::pricing
