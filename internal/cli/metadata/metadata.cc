#include "internal/cli/metadata/metadata.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::metadata {

command::CommandPtr MetadataCommand() {
  return shared::NewGroup({.Name = "metadata", .ShortUsage = "vantor metadata <subcommand> [flags]"});
}

}  // namespace vantor::cli::metadata
