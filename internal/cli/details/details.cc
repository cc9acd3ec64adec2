#include "internal/cli/details/details.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::details {

command::CommandPtr DetailsCommand() {
  return shared::NewGroup("details", "vantor details <subcommand> [flags]", "Manage app details (contact info, default language).", "", {});
}

}  // namespace vantor::cli::details
