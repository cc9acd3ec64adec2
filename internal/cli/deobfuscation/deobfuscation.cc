#include "internal/cli/deobfuscation/deobfuscation.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::deobfuscation {

command::CommandPtr DeobfuscationCommand() {
  return shared::NewGroup({.Name = "deobfuscation", .ShortUsage = "vantor deobfuscation <subcommand> [flags]"});
}

}  // namespace vantor::cli::deobfuscation
