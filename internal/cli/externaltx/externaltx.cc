#include "internal/cli/externaltx/externaltx.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::externaltx {

command::CommandPtr ExternalTxCommand() {
  return shared::NewGroup("external-transactions", "vantor external-transactions <subcommand> [flags]", "Report external transactions (EU compliance).", "", {});
}

}  // namespace vantor::cli::externaltx
