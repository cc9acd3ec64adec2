#include "internal/cli/releasenotes/releasenotes.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::releasenotes {

command::CommandPtr ReleaseNotesCommand() {
  return shared::NewGroup("release-notes", "vantor release-notes <subcommand> [flags]", "Generate release notes from git history.", "", {});
}

}  // namespace vantor::cli::releasenotes
