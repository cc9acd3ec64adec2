#include "internal/cli/migrate/migrate.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::migrate {

command::CommandPtr MigrateCommand() {
  return shared::NewGroup({.Name = "migrate", .ShortUsage = "vantor migrate <subcommand> [flags]"});
}

}  // namespace vantor::cli::migrate
