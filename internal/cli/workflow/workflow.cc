#include "internal/cli/workflow/workflow.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::workflow {

command::CommandPtr WorkflowCommand() {
  return shared::NewGroup({.Name = "workflow", .ShortUsage = "vantor workflow <subcommand> [flags]"});
}

}  // namespace vantor::cli::workflow
