#include "internal/cli/iap/iap.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::iap {

command::CommandPtr IAPCommand() {
  return shared::NewGroup("iap", "vantor iap <subcommand> [flags]", "Manage in-app products (managed products).", "", {});
}

}  // namespace vantor::cli::iap
