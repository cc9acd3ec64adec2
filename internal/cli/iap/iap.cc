#include "internal/cli/iap/iap.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::iap {

command::CommandPtr IAPCommand() {
  return shared::NewGroup({.Name = "iap", .ShortUsage = "vantor iap <subcommand> [flags]"});
}

}  // namespace vantor::cli::iap
