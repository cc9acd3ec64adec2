#include "internal/cli/externaltx/externaltx.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::externaltx {

command::CommandPtr ExternalTxCommand() {
  return shared::NewGroup(
      {.Name = "external-transactions", .ShortUsage = "vantor external-transactions <subcommand> [flags]"});
}

}  // namespace vantor::cli::externaltx
