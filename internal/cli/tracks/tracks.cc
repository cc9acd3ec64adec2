#include "internal/cli/tracks/tracks.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::tracks {

command::CommandPtr TracksCommand() {
  return shared::NewGroup({.Name = "tracks", .ShortUsage = "vantor tracks <subcommand> [flags]"});
}

}  // namespace vantor::cli::tracks
