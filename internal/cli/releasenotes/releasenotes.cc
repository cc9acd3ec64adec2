#include "internal/cli/releasenotes/releasenotes.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::releasenotes {

command::CommandPtr ReleaseNotesCommand() {
  return shared::NewGroup({.Name = "release-notes", .ShortUsage = "vantor release-notes <subcommand> [flags]"});
}

}  // namespace vantor::cli::releasenotes
