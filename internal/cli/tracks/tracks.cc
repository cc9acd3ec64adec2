#include "internal/cli/tracks/tracks.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::tracks {

command::CommandPtr TracksCommand() {
  return shared::NewGroup("tracks", "vantor tracks <subcommand> [flags]", "Manage release tracks in an edit.", "", {});
}

}  // namespace vantor::cli::tracks
