#include "internal/cli/appsigning/appsigning.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::appsigning {

command::CommandPtr AppSigningCommand() {
  return shared::NewGroup({.Name = "app-signing", .ShortUsage = "vantor app-signing <subcommand> [flags]"});
}

}  // namespace vantor::cli::appsigning
