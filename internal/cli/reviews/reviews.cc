#include "internal/cli/reviews/reviews.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::reviews {

command::CommandPtr ReviewsCommand() {
  return shared::NewGroup({.Name = "reviews", .ShortUsage = "vantor reviews <subcommand> [flags]"});
}

}  // namespace vantor::cli::reviews
