#include "internal/cli/installskills/installskills.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::installskills {

command::CommandPtr InstallSkillsCommand() {
  return shared::NewGroup({.Name = "install-skills", .ShortUsage = "vantor install-skills <subcommand> [flags]"});
}

}  // namespace vantor::cli::installskills
