#include "internal/cli/generatedapks/generatedapks.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::generatedapks {

command::CommandPtr GeneratedAPKsCommand() {
  return shared::NewGroup({.Name = "generated-apks", .ShortUsage = "vantor generated-apks <subcommand> [flags]"});
}

}  // namespace vantor::cli::generatedapks
