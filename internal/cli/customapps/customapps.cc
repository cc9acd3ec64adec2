#include "internal/cli/customapps/customapps.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::customapps {

command::CommandPtr CustomAppsCommand() {
  return shared::NewGroup({.Name = "custom-apps",
                           .ShortUsage = "vantor custom-apps <subcommand> [flags]",
                           .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::customapps
