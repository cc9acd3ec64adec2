#include "internal/cli/details/details.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::details {

command::CommandPtr DetailsCommand() {
  return shared::NewGroup({.Name = "details", .ShortUsage = "vantor details <subcommand> [flags]"});
}

}  // namespace vantor::cli::details
