#include "internal/cli/pricing/pricing.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::pricing {

command::CommandPtr PricingCommand() {
  return shared::NewGroup("pricing", "vantor pricing <subcommand> [flags]", "Pricing conversion and regions-version discovery.", "", {});
}

}  // namespace vantor::cli::pricing
