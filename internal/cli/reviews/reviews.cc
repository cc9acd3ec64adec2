#include "internal/cli/reviews/reviews.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::reviews {

command::CommandPtr ReviewsCommand() {
  return shared::NewGroup("reviews", "vantor reviews <subcommand> [flags]", "Manage app reviews.", "", {});
}

}  // namespace vantor::cli::reviews
