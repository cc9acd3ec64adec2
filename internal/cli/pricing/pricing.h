#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::pricing {

// `pricing convert`: the API's price conversion, its answer printed unchecked.
command::CommandPtr ConvertCommand();
// `pricing regions-version`: the current regions version and the billable regions with their
// currencies.
command::CommandPtr RegionsVersionCommand();

// The top-level command "pricing".
command::CommandPtr PricingCommand();

}  // namespace vantor::cli::pricing
