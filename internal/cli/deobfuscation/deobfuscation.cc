#include "internal/cli/deobfuscation/deobfuscation.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::deobfuscation {

command::CommandPtr DeobfuscationCommand() {
  return shared::NewGroup("deobfuscation", "vantor deobfuscation <subcommand> [flags]", "Manage deobfuscation files (ProGuard/R8 mapping files).", "", {});
}

}  // namespace vantor::cli::deobfuscation
