#pragma once

#include <string>
#include <string_view>

#include "internal/cli/command/command.h"
#include "internal/cli/sync/layout.h"

namespace vantor::cli::images {

// The content type of an image upload: the metadata tree's rule, by the extension in any
// letter case.
using sync::mimeTypeForImage;

command::CommandPtr ListCommand();
command::CommandPtr UploadCommand();
command::CommandPtr DeleteCommand();
command::CommandPtr DeleteAllCommand();
// The media commands (media.h): compare a local media directory with the images of an edit,
// download them into it, upload what is missing.
command::CommandPtr PlanCommand();
command::CommandPtr PullCommand();
command::CommandPtr SyncCommand();

// The top-level command "images".
command::CommandPtr ImagesCommand();

}  // namespace vantor::cli::images
