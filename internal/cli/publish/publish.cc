#include "internal/cli/publish/publish.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::publish {

command::CommandPtr PublishCommand() {
  return shared::NewGroup("publish", "vantor publish <subcommand> [flags]", "Canonical Google Play release workflows.", "", {});
}

}  // namespace vantor::cli::publish
