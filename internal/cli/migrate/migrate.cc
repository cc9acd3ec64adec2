#include "internal/cli/migrate/migrate.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::migrate {

command::CommandPtr MigrateCommand() {
  return shared::NewGroup("migrate", "vantor migrate <subcommand> [flags]", "Migrate metadata from other tools.", "", {});
}

}  // namespace vantor::cli::migrate
