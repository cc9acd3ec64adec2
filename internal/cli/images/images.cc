#include "internal/cli/images/images.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::images {

command::CommandPtr ImagesCommand() {
  return shared::NewGroup({.Name = "images", .ShortUsage = "vantor images <subcommand> [flags]"});
}

}  // namespace vantor::cli::images
