// The external-transactions family: report transactions made outside Google Play's billing
// (for apps distributed in the EU), read one back, and report a refund of one.
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::externaltx {

// The top-level command "external-transactions" with create, get and refund.
command::CommandPtr ExternalTxCommand();

command::CommandPtr CreateCommand();
command::CommandPtr GetCommand();
command::CommandPtr RefundCommand();

}  // namespace vantor::cli::externaltx
