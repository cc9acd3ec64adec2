#include "internal/cli/metadata/metadata.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::metadata {

command::CommandPtr MetadataCommand() {
  return shared::NewGroup("metadata", "vantor metadata <subcommand> [flags]", "File-based metadata sync (pull/push/validate).", "", {});
}

}  // namespace vantor::cli::metadata
