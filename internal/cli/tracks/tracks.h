// The tracks family: read and change the tracks of an app inside an edit given by --edit
// (committed afterwards with `edits commit`), create custom tracks, and list the published
// releases of a track without an edit.
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::tracks {

// The group "tracks" with list, get, create, update, patch and the group releases.
command::CommandPtr TracksCommand();

command::CommandPtr ListCommand();
command::CommandPtr GetCommand();
command::CommandPtr CreateCommand();
command::CommandPtr UpdateCommand();
command::CommandPtr PatchCommand();

// The group "tracks releases" with list.
command::CommandPtr ReleasesCommand();
command::CommandPtr ReleasesListCommand();

}  // namespace vantor::cli::tracks
