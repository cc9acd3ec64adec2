#include "internal/cli/migrate/migrate.h"

#include "internal/cli/migrate/fastlane.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::migrate {

namespace {

constexpr const char* kMigrateLongHelp =
    "Migrate metadata from other tools.\n"
    "\n"
    "Supported sources:\n"
    "  fastlane   the metadata/android/ directory of a Fastlane project";

}  // namespace

command::CommandPtr MigrateCommand() {
  return shared::NewGroup({.Name = "migrate",
                           .ShortUsage = "vantor migrate <subcommand> [flags]",
                           .LongHelp = kMigrateLongHelp,
                           .Subcommands = {FastlaneCommand()}});
}

}  // namespace vantor::cli::migrate
