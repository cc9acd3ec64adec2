#include "internal/cli/images/images.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::images {

command::CommandPtr ImagesCommand() {
  return shared::NewGroup("images", "vantor images <subcommand> [flags]", "Manage listing images and Play media sync.", "", {});
}

}  // namespace vantor::cli::images
