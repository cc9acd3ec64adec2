#include "internal/cli/edits/edits.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::edits {

command::CommandPtr EditsCommand() {
  return shared::NewGroup({.Name = "edits", .ShortUsage = "vantor edits <subcommand> [flags]"});
}

}  // namespace vantor::cli::edits
