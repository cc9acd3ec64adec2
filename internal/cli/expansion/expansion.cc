#include "internal/cli/expansion/expansion.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::expansion {

command::CommandPtr ExpansionCommand() {
  return shared::NewGroup({.Name = "expansion", .ShortUsage = "vantor expansion <subcommand> [flags]"});
}

}  // namespace vantor::cli::expansion
