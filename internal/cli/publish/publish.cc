#include "internal/cli/publish/publish.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::publish {

command::CommandPtr PublishCommand() {
  return shared::NewGroup({.Name = "publish", .ShortUsage = "vantor publish <subcommand> [flags]"});
}

}  // namespace vantor::cli::publish
