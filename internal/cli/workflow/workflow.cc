#include "internal/cli/workflow/workflow.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::workflow {

command::CommandPtr WorkflowCommand() {
  return shared::NewGroup("workflow", "vantor workflow <subcommand> [flags]", "Run multi-step automation workflows.", "", {});
}

}  // namespace vantor::cli::workflow
