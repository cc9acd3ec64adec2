#include "internal/cli/installskills/installskills.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::installskills {

command::CommandPtr InstallSkillsCommand() {
  return shared::NewGroup("install-skills", "vantor install-skills <subcommand> [flags]", "Install the pinned, verified vantor agent-skill pack.", "", {});
}

}  // namespace vantor::cli::installskills
